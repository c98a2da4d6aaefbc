#include "services/player/server/MediaErrors.h"

#include <gst/gst.h>

#include <atomic>

namespace tovrel::media {
namespace {

std::atomic<uint64_t> g_first{uint64_t(PlayerReason::None)};

PlayerReason KindOf(const GError* error) {
  if (error->domain == GST_RESOURCE_ERROR) return PlayerReason::Unreadable;
  if (error->domain == GST_CORE_ERROR)
    return error->code == GST_CORE_ERROR_MISSING_PLUGIN ? PlayerReason::UnknownFormat : PlayerReason::Damaged;
  if (error->domain == GST_STREAM_ERROR) {
    switch (error->code) {
      // No element knows the file's or a stream's format (also a text file), or none
      // decodes it here.
      case GST_STREAM_ERROR_TYPE_NOT_FOUND:
      case GST_STREAM_ERROR_WRONG_TYPE:
      case GST_STREAM_ERROR_CODEC_NOT_FOUND:
      case GST_STREAM_ERROR_NOT_IMPLEMENTED:
        return PlayerReason::UnknownFormat;
      case GST_STREAM_ERROR_DECRYPT:
      case GST_STREAM_ERROR_DECRYPT_NOKEY:
        return PlayerReason::Unreadable;
      default:
        // A demuxer or decoder that meets what its format does not allow: a cut or
        // damaged file.
        return PlayerReason::Damaged;
    }
  }
  return PlayerReason::Damaged;
}

// GStreamer's tracer hook "element-post-message-pre": each message an element posts, on
// the thread that posts it. A bin posts its children's errors again: the first counts.
void MessagePosted(GObject*, GstClockTime, GstElement*, GstMessage* message) {
  if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return;
  if (g_first.load(std::memory_order_relaxed) != uint64_t(PlayerReason::None)) return;
  GError* error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  if (!error) return;
  uint64_t none = uint64_t(PlayerReason::None);
  g_first.compare_exchange_strong(none, uint64_t(KindOf(error)));
  g_error_free(error);
}

}  // namespace
}  // namespace tovrel::media

extern "C" {

struct TovrelErrorWatch {
  GstTracer parent;
};
struct TovrelErrorWatchClass {
  GstTracerClass parent_class;
};

G_DEFINE_TYPE(TovrelErrorWatch, tovrel_error_watch, GST_TYPE_TRACER)

static void tovrel_error_watch_class_init(TovrelErrorWatchClass*) {}
static void tovrel_error_watch_init(TovrelErrorWatch*) {}

}  // extern "C"

namespace tovrel::media {

bool WatchBackEndErrors(std::string* error) {
  auto* watch = static_cast<GstTracer*>(g_object_new(tovrel_error_watch_get_type(), nullptr));
  if (!watch) {
    if (error) *error = "GStreamer refuses the error watch";
    return false;
  }
  gst_object_ref_sink(watch);
  // The hook holds its own reference, for the process's life.
  gst_tracing_register_hook(watch, "element-post-message-pre", G_CALLBACK(MessagePosted));
  gst_object_unref(watch);
  return true;
}

PlayerReason FirstBackEndError() { return PlayerReason(g_first.load()); }

}  // namespace tovrel::media
