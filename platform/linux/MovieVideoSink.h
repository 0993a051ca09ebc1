// The picture of a movie: the video sink of its pipeline, an appsink that
// takes the decoded frames as RGBA, no side larger than 4096 (larger movies
// come scaled down), when the pipeline clock reaches each one
// (so nothing is decoded further ahead of the clock than the pipeline's own
// small queues allow, and a late frame is skipped by quality-of-service
// events), and keeps only the latest frame. The preroll frame counts: a
// paused, seeked or stopped movie shows where it stands, and a movie that
// ends keeps its last frame.
//
// A movie whose pictures hold more pixels than a 4096 x 4096 one is
// refused before anything is made at its size: the caps of its decoder's
// input (where the container declares the size) and of the sink's input are
// looked at as they come, and such a stream ends with an error on the bus
// ("the movie's pictures are too large to show ...") while its data is
// dropped. A header that declares a huge picture over small data would
// otherwise have the decoder, the converter and the scaler allocate
// gigabytes.
//
// Frames arrive on GStreamer's streaming threads; picture() hands the latest
// out on the main thread without copying it (the picture holds the frame).
#pragma once

#include "platform/linux/NativeViewLayer.h"

#include <cstdint>
#include <memory>

typedef struct _GstElement GstElement;

class MovieVideoSink {
public:
    MovieVideoSink();
    ~MovieVideoSink();
    MovieVideoSink(const MovieVideoSink&) = delete;
    MovieVideoSink& operator=(const MovieVideoSink&) = delete;

    // The sink for playbin's "video-sink" (this object keeps a reference of
    // its own), or null when an element is missing.
    GstElement* element() const { return _element; }

    // The latest frame (empty before the first), and its size in display
    // pixels (pixel aspect applied; 0 x 0 before the first) when asked; its
    // placement is left to the caller.
    NativePicture picture(double* displayWidth = nullptr, double* displayHeight = nullptr) const;
    // Frames taken so far.
    uint64_t frameCount() const;

    // Refuses, on the decoder's input, a stream that declares pictures too
    // large (see above); for each video decoder the pipeline makes.
    static void guardDecoder(GstElement* decoder);

private:
    struct Store;
    std::shared_ptr<Store> _store;
    GstElement* _element = nullptr;
};
