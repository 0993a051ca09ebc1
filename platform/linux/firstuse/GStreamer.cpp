// GStreamer, loaded on first use (see FirstUseLibrary.h): video playback.
#include <gst/gst.h>

#include "platform/linux/firstuse/FirstUseLibrary.h"

namespace {
FirstUseLibrary gstreamerLibrary("libgstreamer-1.0.so.0", "video playback");
}

FIRST_USE_PROCEDURE(gstreamerLibrary, gst_bus_set_sync_handler, (GstBus* bus, GstBusSyncHandler func, gpointer user_data, GDestroyNotify notify), (bus, func, user_data, notify))
FIRST_USE_FUNCTION(gstreamerLibrary, guint, gst_caps_get_size, (const GstCaps* caps), (caps), 0)
FIRST_USE_FUNCTION(gstreamerLibrary, GstStructure*, gst_caps_get_structure, (const GstCaps* caps, guint index), (caps, index), nullptr)
FIRST_USE_FUNCTION(gstreamerLibrary, GstElement*, gst_element_factory_make, (const gchar* factoryname, const gchar* name), (factoryname, name), nullptr)
FIRST_USE_FUNCTION(gstreamerLibrary, GstBus*, gst_element_get_bus, (GstElement* element), (element), nullptr)
FIRST_USE_FUNCTION(gstreamerLibrary, gboolean, gst_element_query_duration, (GstElement* element, GstFormat format, gint64* duration), (element, format, duration), FALSE)
FIRST_USE_FUNCTION(gstreamerLibrary, gboolean, gst_element_query_position, (GstElement* element, GstFormat format, gint64* cur), (element, format, cur), FALSE)
FIRST_USE_FUNCTION(gstreamerLibrary, gboolean, gst_element_seek_simple, (GstElement* element, GstFormat format, GstSeekFlags seek_flags, gint64 seek_pos), (element, format, seek_flags, seek_pos), FALSE)
FIRST_USE_FUNCTION(gstreamerLibrary, GstStateChangeReturn, gst_element_set_state, (GstElement* element, GstState state), (element, state), GST_STATE_CHANGE_FAILURE)
FIRST_USE_FUNCTION(gstreamerLibrary, gboolean, gst_init_check, (int* argc, char*** argv, GError** error), (argc, argv, error), FALSE)
FIRST_USE_PROCEDURE(gstreamerLibrary, gst_message_parse_buffering, (GstMessage* message, gint* percent), (message, percent))
FIRST_USE_PROCEDURE(gstreamerLibrary, gst_message_parse_error, (GstMessage* message, GError** gerror, gchar** debug), (message, gerror, debug))
FIRST_USE_PROCEDURE(gstreamerLibrary, gst_mini_object_unref, (GstMiniObject* mini_object), (mini_object))
FIRST_USE_FUNCTION(gstreamerLibrary, GType, gst_object_get_type, (void), (), 0)
FIRST_USE_FUNCTION(gstreamerLibrary, gpointer, gst_object_ref_sink, (gpointer object), (object), nullptr)
FIRST_USE_PROCEDURE(gstreamerLibrary, gst_object_unref, (gpointer object), (object))
FIRST_USE_FUNCTION(gstreamerLibrary, GstCaps*, gst_pad_get_current_caps, (GstPad* pad), (pad), nullptr)
FIRST_USE_FUNCTION(gstreamerLibrary, gboolean, gst_structure_get_fraction, (const GstStructure* structure, const gchar* fieldname, gint* value_numerator, gint* value_denominator), (structure, fieldname, value_numerator, value_denominator), FALSE)
FIRST_USE_FUNCTION(gstreamerLibrary, gboolean, gst_structure_get_int, (const GstStructure* structure, const gchar* fieldname, gint* value), (structure, fieldname, value), FALSE)
