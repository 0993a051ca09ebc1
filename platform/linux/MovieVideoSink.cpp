// The movie's video sink (see MovieVideoSink.h).
#include "platform/linux/MovieVideoSink.h"

#include "base/Log.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <mutex>
#include <string>

namespace {

constexpr int kMaxSide = 4096;
constexpr int64_t kMaxPixels = static_cast<int64_t>(kMaxSide) * kMaxSide;

// Watches one pad: a caps event that declares pictures over kMaxPixels is
// dropped with an error posted for the pad's element, and every buffer after
// it is dropped too (the pipeline is stopped from the main thread when the
// error arrives there).
struct PictureGuard {
    std::atomic<bool> refused{false};

    static void add(GstPad* pad)
    {
        if (!pad)
            return;
        const auto mask = static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_BUFFER |
                                                       GST_PAD_PROBE_TYPE_BUFFER_LIST);
        gst_pad_add_probe(pad, mask, &PictureGuard::onData, new PictureGuard(),
                          [](gpointer data) { delete static_cast<PictureGuard*>(data); });
    }

    static GstPadProbeReturn onData(GstPad* pad, GstPadProbeInfo* info, gpointer data)
    {
        auto* guard = static_cast<PictureGuard*>(data);
        if (!(info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM))
            return guard->refused.load() ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
            return GST_PAD_PROBE_OK;
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        const GstStructure* structure = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
        gint width = 0, height = 0;
        if (!structure || !gst_structure_get_int(structure, "width", &width) ||
            !gst_structure_get_int(structure, "height", &height) ||
            static_cast<int64_t>(width) * height <= kMaxPixels)
            return GST_PAD_PROBE_OK;
        if (!guard->refused.exchange(true)) {
            GstElement* element = GST_ELEMENT_CAST(GST_PAD_PARENT(pad));
            GError* error = g_error_new(g_quark_from_static_string("movie-picture"), 1,
                                        "the movie's pictures are too large to show (%d x %d pixels; at most %lld "
                                        "pixels in all)",
                                        width, height, static_cast<long long>(kMaxPixels));
            // Straight to the pipeline's bus: a decoding bin holds back the
            // errors of the elements it is still trying out.
            GstObject* top = GST_OBJECT_CAST(element);
            while (top && GST_OBJECT_PARENT(top))
                top = GST_OBJECT_PARENT(top);
            if (element && top)
                gst_element_post_message(GST_ELEMENT_CAST(top),
                                         gst_message_new_error(GST_OBJECT_CAST(element), error, nullptr));
            g_error_free(error);
        }
        return GST_PAD_PROBE_DROP;
    }
};

// One decoded frame, mapped for reading while it is held.
struct Frame {
    GstSample* sample = nullptr;
    GstVideoFrame video;
    bool mapped = false;
    double displayWidth = 0;
    double displayHeight = 0;
    // The decoded picture had no alpha: the conversion made every pixel opaque.
    bool opaque = false;

    ~Frame()
    {
        if (mapped)
            gst_video_frame_unmap(&video);
        if (sample)
            gst_sample_unref(sample);
    }
};

} // namespace

struct MovieVideoSink::Store {
    mutable std::mutex mutex;
    std::shared_ptr<Frame> latest;
    uint64_t serial = 0;
    // The converter's input, which tells whether the movie has alpha.
    GstPad* convertInput = nullptr;

    ~Store()
    {
        if (convertInput)
            gst_object_unref(convertInput);
    }

    // On a streaming thread.
    void take(GstSample* sample)
    {
        if (!sample)
            return;
        auto frame = std::make_shared<Frame>();
        frame->sample = sample;
        GstVideoInfo info;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstCaps* caps = gst_sample_get_caps(sample);
        if (!buffer || !caps || !gst_video_info_from_caps(&info, caps) ||
            GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_RGBA ||
            !gst_video_frame_map(&frame->video, &info, buffer, GST_MAP_READ))
            return;
        frame->mapped = true;
        const int parN = info.par_n > 0 ? info.par_n : 1, parD = info.par_d > 0 ? info.par_d : 1;
        frame->displayWidth = static_cast<double>(info.width) * parN / parD;
        frame->displayHeight = info.height;
        if (GstCaps* input = convertInput ? gst_pad_get_current_caps(convertInput) : nullptr) {
            GstVideoInfo decoded;
            frame->opaque = gst_video_info_from_caps(&decoded, input) && !GST_VIDEO_INFO_HAS_ALPHA(&decoded);
            gst_caps_unref(input);
        }
        std::lock_guard<std::mutex> lock(mutex);
        // The preroll frame comes again as the first sample once playing.
        if (latest && gst_sample_get_buffer(latest->sample) == buffer)
            return;
        latest = std::move(frame);
        ++serial;
    }

    // The callbacks' data is a std::shared_ptr<Store> of their own.
    static Store& of(gpointer data) { return **static_cast<std::shared_ptr<Store>*>(data); }
    static GstFlowReturn onPreroll(GstAppSink* sink, gpointer data)
    {
        of(data).take(gst_app_sink_pull_preroll(sink));
        return GST_FLOW_OK;
    }
    static GstFlowReturn onSample(GstAppSink* sink, gpointer data)
    {
        of(data).take(gst_app_sink_pull_sample(sink));
        return GST_FLOW_OK;
    }
    static void release(gpointer data) { delete static_cast<std::shared_ptr<Store>*>(data); }
};

MovieVideoSink::MovieVideoSink() : _store(std::make_shared<Store>())
{
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement* scale = gst_element_factory_make("videoscale", nullptr);
    GstElement* appsink = gst_element_factory_make("appsink", nullptr);
    GstElement* bin = gst_bin_new(nullptr);
    GstPad* pad = nullptr;
    if (convert && scale && appsink && bin) {
        // One element at a time: the host loads GStreamer on first use and
        // can forward no variadic call to it.
        for (GstElement* e : {convert, scale, appsink})
            gst_bin_add(GST_BIN(bin), e);
        if (gst_element_link(convert, scale) && gst_element_link(scale, appsink))
            pad = gst_element_get_static_pad(convert, "sink");
    }
    if (!pad) {
        engine::printLog("VideoPlayer: the GStreamer elements videoconvert, videoscale and appsink are missing; "
                         "movies are not shown");
        // Elements not in the bin are still floating; the bin takes the others.
        for (GstElement* e : {convert, scale, appsink})
            if (e && !GST_OBJECT_PARENT(e))
                gst_object_unref(gst_object_ref_sink(e));
        if (bin)
            gst_object_unref(gst_object_ref_sink(bin));
        return;
    }
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", pad));
    _store->convertInput = pad; // keeps the reference
    // For decoders whose input does not declare the picture's size.
    PictureGuard::add(pad);

    // A movie larger than a side of kMaxSide comes scaled down (its display
    // aspect kept through the pixel aspect): a remote movie of huge frames
    // would otherwise cost gigabytes once in RGBA.
    const std::string side = std::to_string(kMaxSide);
    GstCaps* caps = gst_caps_from_string(("video/x-raw, format=(string)RGBA, width=(int)[1, " + side +
                                          "], height=(int)[1, " + side + "]").c_str());
    // Synced to the clock; one frame at most waits in the sink, and late
    // frames tell the decoder to skip.
    g_object_set(appsink, "caps", caps, "sync", TRUE, "qos", TRUE, "max-buffers", 1u, "drop", FALSE,
                 "enable-last-sample", FALSE, "emit-signals", FALSE, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks = {};
    callbacks.new_preroll = &Store::onPreroll;
    callbacks.new_sample = &Store::onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, new std::shared_ptr<Store>(_store),
                               &Store::release);
    _element = GST_ELEMENT(gst_object_ref_sink(bin));
}

MovieVideoSink::~MovieVideoSink()
{
    if (_element)
        gst_object_unref(_element);
}

NativePicture MovieVideoSink::picture(double* displayWidth, double* displayHeight) const
{
    NativePicture picture;
    std::lock_guard<std::mutex> lock(_store->mutex);
    const std::shared_ptr<Frame>& frame = _store->latest;
    if (displayWidth)
        *displayWidth = frame ? frame->displayWidth : 0;
    if (displayHeight)
        *displayHeight = frame ? frame->displayHeight : 0;
    if (!frame)
        return picture;
    picture.format = NativePicture::Format::RGBA;
    picture.width = GST_VIDEO_FRAME_WIDTH(&frame->video);
    picture.height = GST_VIDEO_FRAME_HEIGHT(&frame->video);
    picture.stride = static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame->video, 0));
    picture.pixels = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame->video, 0));
    picture.owner = frame;
    picture.serial = _store->serial;
    picture.opaque = frame->opaque;
    return picture;
}

void MovieVideoSink::guardDecoder(GstElement* decoder)
{
    if (GstPad* pad = decoder ? gst_element_get_static_pad(decoder, "sink") : nullptr) {
        PictureGuard::add(pad);
        gst_object_unref(pad);
    }
}

uint64_t MovieVideoSink::frameCount() const
{
    std::lock_guard<std::mutex> lock(_store->mutex);
    return _store->serial;
}
