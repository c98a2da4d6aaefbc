// The kind of failure the player service gives is that of the load under way: an error of
// an element made before it (a sink, an earlier load's reader) or of a sink made for it
// does not decide it, and a load begun again starts without one. GStreamer pipelines of
// the test's own post the errors: a file that is not there, bytes of no known type, a sink
// that cannot write.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <string>

#include "services/player/server/MediaErrors.h"

namespace tovrel::media {
namespace {

// Runs the gst-launch description `description` until it posts an error or ends; true
// when it posted an error. The pipeline is returned in `kept` (stopped), when given.
bool PostsAnError(const std::string& description, GstElement** kept = nullptr) {
  GError* failure = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &failure);
  if (failure) g_error_free(failure);
  if (!pipeline) return false;
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstMessage* end = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool error = end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_ERROR;
  if (end) gst_message_unref(end);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  if (kept)
    *kept = pipeline;
  else
    gst_object_unref(pipeline);
  return error;
}

class LoadErrors : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    std::string why;
    ASSERT_TRUE(WatchBackEndErrors(&why)) << why;
  }
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_text = m_dir.filePath(QStringLiteral("notes.txt")).toStdString();
    std::ofstream(m_text) << "Not a sound, not a picture: a few words of plain text.\n";
  }
  QTemporaryDir m_dir;
  std::string m_text;
};

TEST_F(LoadErrors, OnlyTheLoadUnderWayDecides) {
  // Before any load, and of elements made before it: nothing.
  GstElement* before = nullptr;
  ASSERT_TRUE(PostsAnError("filesrc location=/nonexistent/tovrel ! fakesink", &before));
  EXPECT_EQ(FirstBackEndError(), PlayerReason::None);

  BeginLoad();
  // A sink made for the load that cannot write says nothing of the file.
  ASSERT_TRUE(PostsAnError("fakesrc num-buffers=1 ! filesink location=/nonexistent/tovrel/out"));
  EXPECT_EQ(FirstBackEndError(), PlayerReason::None);
  // An element made before the load (a reader of an earlier one) posts again: not this load's.
  gst_element_set_state(before, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(before);
  GstMessage* again = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND, GST_MESSAGE_ERROR);
  ASSERT_TRUE(again) << "the earlier pipeline did not fail again";
  gst_message_unref(again);
  gst_object_unref(bus);
  gst_element_set_state(before, GST_STATE_NULL);
  gst_object_unref(before);
  EXPECT_EQ(FirstBackEndError(), PlayerReason::None);
  // The load's own reader meets bytes of no known type: that is the load's reason, and the
  // first stays.
  ASSERT_TRUE(PostsAnError("filesrc location=" + m_text + " ! decodebin ! fakesink"));
  EXPECT_EQ(FirstBackEndError(), PlayerReason::UnknownFormat);
  ASSERT_TRUE(PostsAnError("filesrc location=/nonexistent/tovrel ! fakesink"));
  EXPECT_EQ(FirstBackEndError(), PlayerReason::UnknownFormat);

  // The load given again starts without a reason; its own error decides it.
  BeginLoad();
  EXPECT_EQ(FirstBackEndError(), PlayerReason::None);
  ASSERT_TRUE(PostsAnError("filesrc location=/nonexistent/tovrel ! fakesink"));
  EXPECT_EQ(FirstBackEndError(), PlayerReason::Unreadable);
}

}  // namespace
}  // namespace tovrel::media
