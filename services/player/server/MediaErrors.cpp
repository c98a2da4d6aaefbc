#include "services/player/server/MediaErrors.h"

#include <gst/gst.h>

#include <atomic>

namespace tovrel::media {
namespace {

// The number of the load under way (0: none began).
std::atomic<uint64_t> g_load{0};
// The first error's kind in the low byte, the number of the load it was posted in above.
std::atomic<uint64_t> g_first{0};

uint64_t Posted(uint64_t load, PlayerReason reason) { return load << 8 | uint64_t(reason); }

// Each element carries the number of the load it was made in.
GQuark LoadMark() {
  static const GQuark mark = g_quark_from_static_string("tovrel-load");
  return mark;
}

// The load `object` (an element, or a pad of one) was made in: its own mark, else that of
// the nearest bin holding it that has one; 0 when none has.
uint64_t LoadOf(GstObject* object) {
  GstObject* at = object ? GST_OBJECT(gst_object_ref(object)) : nullptr;
  while (at) {
    const auto mark = reinterpret_cast<uintptr_t>(g_object_get_qdata(G_OBJECT(at), LoadMark()));
    if (mark != 0) {
      gst_object_unref(at);
      return uint64_t(mark);
    }
    GstObject* parent = gst_object_get_parent(at);
    gst_object_unref(at);
    at = parent;
  }
  return 0;
}

// GStreamer's tracer hook "element-new": each element made, on the thread that makes it.
void ElementMade(GObject*, GstClockTime, GstElement* element) {
  if (const uint64_t load = g_load.load()) g_object_set_qdata(G_OBJECT(element), LoadMark(), reinterpret_cast<gpointer>(uintptr_t(load)));
}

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
// the thread that posts it. A bin posts its children's errors again, under the child's
// name: the first counts, when the element that made it belongs to the load under way and
// is not a sink.
void MessagePosted(GObject*, GstClockTime, GstElement*, GstMessage* message) {
  if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return;
  const uint64_t load = g_load.load();
  if (load == 0 || g_first.load() != Posted(load, PlayerReason::None)) return;
  GstObject* source = GST_MESSAGE_SRC(message);
  if (!source || (GST_IS_ELEMENT(source) && GST_OBJECT_FLAG_IS_SET(source, GST_ELEMENT_FLAG_SINK))) return;
  if (LoadOf(source) != load) return;
  GError* error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  if (!error) return;
  uint64_t none = Posted(load, PlayerReason::None);
  g_first.compare_exchange_strong(none, Posted(load, KindOf(error)));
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
  // The hooks hold their own references, for the process's life.
  gst_tracing_register_hook(watch, "element-new", G_CALLBACK(ElementMade));
  gst_tracing_register_hook(watch, "element-post-message-pre", G_CALLBACK(MessagePosted));
  gst_object_unref(watch);
  return true;
}

void BeginLoad() {
  // The error slot first: an error of the new load is never taken for the old one's.
  const uint64_t load = g_load.load() + 1;
  g_first = Posted(load, PlayerReason::None);
  g_load = load;
}

PlayerReason FirstBackEndError() {
  const uint64_t first = g_first.load();
  return first >> 8 == g_load.load() ? PlayerReason(first & 0xff) : PlayerReason::None;
}

}  // namespace tovrel::media
