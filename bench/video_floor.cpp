// The floor of bench_video_play: a plain GStreamer program that plays a
// movie as a player must, and nothing else. Its pictures are decoded,
// converted to RGBA and handed, in time, to an appsink whose every sample is
// pulled (as an application that keeps up pulls them); its sound is
// decoded, converted and resampled to what OpenAL's mixer takes by default
// (32-bit float, stereo, 44.1 kHz) and consumed in time by a fakesink.
// Nothing is drawn and no sound is mixed or played.
//
// GStreamer's start (its registry, the plugins the pipeline loads) is not
// counted: the pipeline is built and prerolled once first, as in a process
// that has played a movie already, then built anew and played from its
// making to its end. It prints the CPU seconds of the whole process (every
// thread) over that play and the pictures the appsink received:
//
//     frames <n> cpu <seconds>
//
// usage: video_floor MOVIE
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace {

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::atomic<long> frames{0};

GstFlowReturn pulled(GstAppSink* sink, gpointer)
{
    if (GstSample* sample = gst_app_sink_pull_sample(sink)) {
        ++frames;
        gst_sample_unref(sample);
    }
    return GST_FLOW_OK;
}

GstElement* makePipeline(const std::string& movie)
{
    const std::string description =
        "filesrc name=file ! decodebin name=d "
        "d. ! queue ! videoconvert ! video/x-raw,format=RGBA ! appsink name=pictures sync=true qos=true "
        "max-buffers=1 drop=false "
        "d. ! queue ! audioconvert ! audioresample ! audio/x-raw,format=F32LE,channels=2,rate=44100 ! "
        "fakesink sync=true";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        std::fprintf(stderr, "video_floor: %s\n", error ? error->message : "no pipeline");
        g_clear_error(&error);
        return nullptr;
    }
    GstElement* file = gst_bin_get_by_name(GST_BIN(pipeline), "file");
    g_object_set(file, "location", movie.c_str(), nullptr);
    gst_object_unref(file);
    GstElement* pictures = gst_bin_get_by_name(GST_BIN(pipeline), "pictures");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = pulled;
    gst_app_sink_set_callbacks(GST_APP_SINK(pictures), &callbacks, nullptr, nullptr);
    gst_object_unref(pictures);
    return pipeline;
}

// Runs the pipeline to `state` and on to its end (PLAYING) or its preroll
// (PAUSED); false on an error.
bool runTo(GstElement* pipeline, GstState state)
{
    if (gst_element_set_state(pipeline, state) == GST_STATE_CHANGE_FAILURE)
        return false;
    GstBus* bus = gst_element_get_bus(pipeline);
    const auto wanted = static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS | GST_MESSAGE_ASYNC_DONE);
    bool ok = false;
    for (;;) {
        GstMessage* message = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, wanted);
        if (!message)
            break;
        const GstMessageType type = GST_MESSAGE_TYPE(message);
        gst_message_unref(message);
        if (type == GST_MESSAGE_ERROR)
            break;
        if (type == GST_MESSAGE_EOS || state == GST_STATE_PAUSED) {
            ok = true;
            break;
        }
    }
    gst_object_unref(bus);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: video_floor MOVIE\n");
        return 2;
    }
    gst_init(nullptr, nullptr);
    const std::string movie = argv[1];
    // The plugins loaded and the decoders made once, as in a warm process.
    GstElement* warm = makePipeline(movie);
    if (!warm || !runTo(warm, GST_STATE_PAUSED))
        return 1;
    gst_element_set_state(warm, GST_STATE_NULL);
    gst_object_unref(warm);
    frames = 0;

    const double cpu = processCpuSeconds();
    GstElement* pipeline = makePipeline(movie);
    const bool ok = pipeline && runTo(pipeline, GST_STATE_PLAYING);
    const double spent = processCpuSeconds() - cpu;
    if (pipeline) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    if (!ok)
        return 1;
    std::printf("frames %ld cpu %.6f\n", frames.load(), spent);
    return 0;
}
