// GStreamer, loaded on first use (see FirstUseLibrary.h): video playback.
#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include "platform/linux/firstuse/FirstUseLibrary.h"

namespace {
// GStreamer's core: elements, bins, buses, pads, caps, buffers, samples, segments and clocks. Its
// stubs load libgstreamer-1.0.so.0 when the first of them is called, through this object's once
// flag, so calls from several threads still load it only once. If it is missing, gst_init_check
// answers FALSE, and getters answer their "none" values, such as null pointers, 0,
// GST_CLOCK_TIME_NONE or GST_SEQNUM_INVALID.
FirstUseLibrary gstreamerLibrary("libgstreamer-1.0.so.0", "video playback");
// The appsink functions have an object of their own, so this library is looked up and reported
// apart from the core. When it is missing, the pull functions answer nullptr and
// gst_app_sink_is_eos answers TRUE, which reports end of stream.
FirstUseLibrary gstAppLibrary("libgstapp-1.0.so.0", "video playback");
// Frame mapping and reading video info from caps come from here; both answer FALSE when the
// library is missing. The message names "video pictures", so a missing video helper shows up apart
// from a missing core.
FirstUseLibrary gstVideoLibrary("libgstvideo-1.0.so.0", "video pictures");
// Only gst_audio_info_from_caps comes from here; it answers FALSE when the library is missing, and
// the message names "video sound".
FirstUseLibrary gstAudioLibrary("libgstaudio-1.0.so.0", "video sound");
}

// Procedure stubs like this one do nothing when the function is missing: no handler is installed,
// and neither `func` nor `notify` is ever called. In the same way, gst_element_call_async then
// never calls its function or its destroy notify, and gst_event_parse_caps,
// gst_message_parse_error and gst_message_parse_buffering leave their out parameters unwritten.
// The *_get_type functions answer 0, GLib's invalid type. State changes answer
// GST_STATE_CHANGE_FAILURE, and position and duration queries answer FALSE.
FIRST_USE_PROCEDURE(gstreamerLibrary, gst_bus_set_sync_handler, (GstBus* bus, GstBusSyncHandler func, gpointer user_data, GDestroyNotify notify), (bus, func, user_data, notify))
FIRST_USE_FUNCTION(gstreamerLibrary, guint, gst_caps_get_size, (const GstCaps* caps), (caps), 0)
FIRST_USE_FUNCTION(gstreamerLibrary, GstStructure*, gst_caps_get_structure, (const GstCaps* caps, guint index), (caps, index), nullptr)
FIRST_USE_FUNCTION(gstreamerLibrary, GstElement*, gst_element_factory_make, (const gchar* factoryname, const gchar* name), (factoryname, name), nullptr)
FIRST_USE_PROCEDURE(gstreamerLibrary, gst_element_call_async, (GstElement* element, GstElementCallAsyncFunc func, gpointer user_data, GDestroyNotify destroy_notify), (element, func, user_data, destroy_notify))
FIRST_USE_FUNCTION(gstreamerLibrary, const gchar*, gst_element_get_metadata, (GstElement* element, const gchar* key), (element, key), nullptr)
FIRST_USE_FUNCTION(gstreamerLibrary, gboolean, gst_element_post_message, (GstElement* element, GstMessage* message), (element, message), FALSE)
FIRST_USE_PROCEDURE(gstreamerLibrary, gst_event_parse_caps, (GstEvent* event, GstCaps** caps), (event, caps))
FIRST_USE_FUNCTION(gstreamerLibrary, GstMessage*, gst_message_new_error, (GstObject* src, GError* error, const gchar* debug), (src, error, debug), nullptr)
FIRST_USE_FUNCTION(gstreamerLibrary, GstBus*, gst_element_get_bus, (GstElement* element), (element), nullptr)
FIRST_USE_FUNCTION(gstreamerLibrary, gboolean, gst_element_query_duration, (GstElement* element, GstFormat format, gint64* duration), (element, format, duration), FALSE)
FIRST_USE_FUNCTION(gstreamerLibrary, gboolean, gst_element_query_position, (GstElement* element, GstFormat format, gint64* cur), (element, format, cur), FALSE)
FIRST_USE_FUNCTION(gstreamerLibrary, gboolean, gst_element_send_event, (GstElement* element, GstEvent* event), (element, event), FALSE)
FIRST_USE_FUNCTION(gstreamerLibrary, guint32, gst_event_get_seqnum, (GstEvent* event), (event), GST_SEQNUM_INVALID)
FIRST_USE_FUNCTION(gstreamerLibrary, GstEvent*, gst_event_new_seek, (gdouble rate, GstFormat format, GstSeekFlags flags, GstSeekType start_type, gint64 start, GstSeekType stop_type, gint64 stop), (rate, format, flags, start_type, start, stop_type, stop), nullptr)
FIRST_USE_FUNCTION(gstreamerLibrary, guint32, gst_message_get_seqnum, (GstMessage* message), (message), GST_SEQNUM_INVALID)
FIRST_USE_FUNCTION(gstreamerLibrary, GstMessage*, gst_message_new_async_done, (GstObject* src, GstClockTime running_time), (src, running_time), nullptr)
FIRST_USE_FUNCTION(gstreamerLibrary, GstStateChangeReturn, gst_element_set_state, (GstElement* element, GstState state), (element, state), GST_STATE_CHANGE_FAILURE)
FIRST_USE_FUNCTION(gstreamerLibrary, gboolean, gst_init_check, (int* argc, char*** argv, GError** error), (argc, argv, error), FALSE)
FIRST_USE_PROCEDURE(gstreamerLibrary, gst_message_parse_buffering, (GstMessage* message, gint* percent), (message, percent))
FIRST_USE_PROCEDURE(gstreamerLibrary, gst_message_parse_error, (GstMessage* message, GError** gerror, gchar** debug), (message, gerror, debug))
FIRST_USE_PROCEDURE(gstreamerLibrary, gst_mini_object_unref, (GstMiniObject* mini_object), (mini_object))
FIRST_USE_FUNCTION(gstreamerLibrary, GType, gst_object_get_type, (void), (), 0)
FIRST_USE_FUNCTION(gstreamerLibrary, gpointer, gst_object_ref_sink, (gpointer object), (object), nullptr)
FIRST_USE_PROCEDURE(gstreamerLibrary, gst_object_unref, (gpointer object), (object))
FIRST_USE_FUNCTION(gstreamerLibrary, gulong, gst_pad_add_probe, (GstPad* pad, GstPadProbeType mask, GstPadProbeCallback callback, gpointer user_data, GDestroyNotify destroy_data), (pad, mask, callback, user_data, destroy_data), 0)
FIRST_USE_PROCEDURE(gstreamerLibrary, gst_pad_remove_probe, (GstPad* pad, gulong id), (pad, id))
FIRST_USE_FUNCTION(gstreamerLibrary, GstCaps*, gst_pad_get_current_caps, (GstPad* pad), (pad), nullptr)
FIRST_USE_FUNCTION(gstreamerLibrary, gboolean, gst_structure_get_fraction, (const GstStructure* structure, const gchar* fieldname, gint* value_numerator, gint* value_denominator), (structure, fieldname, value_numerator, value_denominator), FALSE)
FIRST_USE_FUNCTION(gstreamerLibrary, gboolean, gst_structure_get_int, (const GstStructure* structure, const gchar* fieldname, gint* value), (structure, fieldname, value), FALSE)
FIRST_USE_FUNCTION(gstreamerLibrary, gboolean, gst_bin_add, (GstBin* bin, GstElement* element), (bin, element), FALSE)
FIRST_USE_FUNCTION(gstreamerLibrary, GType, gst_bin_get_type, (void), (), 0)
FIRST_USE_FUNCTION(gstreamerLibrary, GstElement*, gst_bin_new, (const gchar* name), (name), nullptr)
FIRST_USE_FUNCTION(gstreamerLibrary, gsize, gst_buffer_get_size, (GstBuffer* buffer), (buffer), 0)
FIRST_USE_FUNCTION(gstreamerLibrary, gsize, gst_buffer_list_calculate_size, (GstBufferList* list), (list), 0)
FIRST_USE_FUNCTION(gstreamerLibrary, gboolean, gst_buffer_map, (GstBuffer* buffer, GstMapInfo* info, GstMapFlags flags), (buffer, info, flags), FALSE)
FIRST_USE_PROCEDURE(gstreamerLibrary, gst_buffer_unmap, (GstBuffer* buffer, GstMapInfo* info), (buffer, info))
FIRST_USE_FUNCTION(gstreamerLibrary, GstCaps*, gst_caps_from_string, (const gchar* string), (string), nullptr)
FIRST_USE_FUNCTION(gstreamerLibrary, GstClockTime, gst_clock_get_time, (GstClock* clock), (clock), GST_CLOCK_TIME_NONE)
FIRST_USE_FUNCTION(gstreamerLibrary, gboolean, gst_element_add_pad, (GstElement* element, GstPad* pad), (element, pad), FALSE)
FIRST_USE_FUNCTION(gstreamerLibrary, GstClockTime, gst_element_get_base_time, (GstElement* element), (element), GST_CLOCK_TIME_NONE)
FIRST_USE_FUNCTION(gstreamerLibrary, GstClock*, gst_element_get_clock, (GstElement* element), (element), nullptr)
FIRST_USE_FUNCTION(gstreamerLibrary, GstStateChangeReturn, gst_element_get_state, (GstElement* element, GstState* state, GstState* pending, GstClockTime timeout), (element, state, pending, timeout), GST_STATE_CHANGE_FAILURE)
FIRST_USE_FUNCTION(gstreamerLibrary, GstPad*, gst_element_get_static_pad, (GstElement* element, const gchar* name), (element, name), nullptr)
FIRST_USE_FUNCTION(gstreamerLibrary, GType, gst_element_get_type, (void), (), 0)
FIRST_USE_FUNCTION(gstreamerLibrary, gboolean, gst_element_link, (GstElement* src, GstElement* dest), (src, dest), FALSE)
FIRST_USE_FUNCTION(gstreamerLibrary, GstPad*, gst_ghost_pad_new, (const gchar* name, GstPad* target), (name, target), nullptr)
FIRST_USE_FUNCTION(gstreamerLibrary, gpointer, gst_object_ref, (gpointer object), (object), nullptr)
FIRST_USE_FUNCTION(gstreamerLibrary, GstBuffer*, gst_sample_get_buffer, (GstSample* sample), (sample), nullptr)
FIRST_USE_FUNCTION(gstreamerLibrary, GstCaps*, gst_sample_get_caps, (GstSample* sample), (sample), nullptr)
FIRST_USE_FUNCTION(gstreamerLibrary, GstSegment*, gst_sample_get_segment, (GstSample* sample), (sample), nullptr)
FIRST_USE_FUNCTION(gstreamerLibrary, guint64, gst_segment_to_running_time, (const GstSegment* segment, GstFormat format, guint64 position), (segment, format, position), GST_CLOCK_TIME_NONE)
FIRST_USE_FUNCTION(gstreamerLibrary, guint64, gst_segment_to_stream_time, (const GstSegment* segment, GstFormat format, guint64 position), (segment, format, position), GST_CLOCK_TIME_NONE)

// The movie player's appsink, frame and sound helpers live in libraries of
// their own beside GStreamer's core.
FIRST_USE_FUNCTION(gstAppLibrary, GType, gst_app_sink_get_type, (void), (), 0)
FIRST_USE_FUNCTION(gstAppLibrary, gboolean, gst_app_sink_is_eos, (GstAppSink* appsink), (appsink), TRUE)
FIRST_USE_FUNCTION(gstAppLibrary, GstSample*, gst_app_sink_pull_preroll, (GstAppSink* appsink), (appsink), nullptr)
FIRST_USE_FUNCTION(gstAppLibrary, GstSample*, gst_app_sink_pull_sample, (GstAppSink* appsink), (appsink), nullptr)
FIRST_USE_PROCEDURE(gstAppLibrary, gst_app_sink_set_callbacks, (GstAppSink* appsink, GstAppSinkCallbacks* callbacks, gpointer user_data, GDestroyNotify notify), (appsink, callbacks, user_data, notify))
FIRST_USE_FUNCTION(gstAppLibrary, GstSample*, gst_app_sink_try_pull_sample, (GstAppSink* appsink, GstClockTime timeout), (appsink, timeout), nullptr)
FIRST_USE_FUNCTION(gstVideoLibrary, gboolean, gst_video_frame_map, (GstVideoFrame* frame, const GstVideoInfo* info, GstBuffer* buffer, GstMapFlags flags), (frame, info, buffer, flags), FALSE)
FIRST_USE_PROCEDURE(gstVideoLibrary, gst_video_frame_unmap, (GstVideoFrame* frame), (frame))
FIRST_USE_FUNCTION(gstVideoLibrary, gboolean, gst_video_info_from_caps, (GstVideoInfo* info, const GstCaps* caps), (info, caps), FALSE)
FIRST_USE_FUNCTION(gstAudioLibrary, gboolean, gst_audio_info_from_caps, (GstAudioInfo* info, const GstCaps* caps), (info, caps), FALSE)
