// The GL view on the headless driver: surfaces that clear and read back,
// the depth table and refused formats, presentation and capture, and the
// touch slots.
#include "GLTestSupport.h"

#include <gtest/gtest.h>
#include <png.h>

#include <GLES2/gl2ext.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace engine;

namespace {

struct Rgba {
    int r, g, b, a;
};

// Clears the view's drawing framebuffer, presents, and answers the frame the
// present hook read back.
std::vector<uint8_t> clearAndPresent(EngineGLView& view, float r, float g, float b, int& width,
                                     int& height) {
    std::vector<uint8_t> frame;
    // The hook runs inside swapBuffers. An ASSERT inside a lambda returns only from the lambda, so
    // a failed read leaves frame empty and the caller's size checks fail instead.
    view.setPresentHook([&](EngineGLView& v) { ASSERT_TRUE(v.readPresentedFrame(frame, width, height)); });
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    view.swapBuffers();
    // The hook captures this function's locals by reference. It has to be removed before they go
    // out of scope, or a later swapBuffers would write through dangling references.
    view.setPresentHook(nullptr);
    return frame;
}

GLint attachmentName(GLenum attachment) {
    // Reads the object attached at that point of the currently bound framebuffer. The value is 0
    // when nothing is attached.
    GLint name = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    return name;
}

TEST(EngineGLViewTest, SurfacesClearPresentAndReadBack) {
    struct Case {
        const char* name;
        int pixel, depth, samples;
        int tolerance;
    };
    // Per the format table below, pixel 2 means RGBA8 and 1 means RGB565, and depth 4, 1 and 0
    // mean DEPTH24_STENCIL8, DEPTH24 and none. RGB565 keeps only 5 or 6 bits per channel, so the
    // read-back green can miss 128 by several steps, hence tolerance 9 instead of 1.
    const Case cases[] = {
        {"RGBA8 + DEPTH24_STENCIL8", 2, 4, 0, 1},
        {"RGBA8 + DEPTH24_STENCIL8, 4x multisampling", 2, 4, 4, 1},
        {"RGB565 + DEPTH24", 1, 1, 0, 9},
        {"RGB565, 4x multisampling, no depth", 1, 0, 4, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Capturing starts before the view is made, so logs from both surface creation and
        // presenting land in output.
        testing::internal::CaptureStdout();
        auto view = gltest::makeView(8, 6, c.depth, c.samples, c.pixel);
        ASSERT_TRUE(view->isReady());
        EXPECT_NE(view->defaultFramebuffer(), 0u);
        EXPECT_EQ(view->backingWidth(), 24);  // 8 points at the screen's scale 3
        EXPECT_EQ(view->backingHeight(), 18);
        EXPECT_EQ(view->multisampling(), c.samples > 0);

        // After layout the frame is drawn into the multisampled framebuffer
        // when there is one.
        GLint bound = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        EXPECT_EQ(static_cast<GLuint>(bound),
                  c.samples ? view->msaaFramebuffer() : view->defaultFramebuffer());
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
                  static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

        int width = 0, height = 0;
        std::vector<uint8_t> frame = clearAndPresent(*view, 1.0f, 0.5f, 0.0f, width, height);
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(output, "") << "nothing is logged for a good surface";
        ASSERT_EQ(width, 24);
        ASSERT_EQ(height, 18);
        // 24 × 18 pixels × 4 bytes = 1728, so the read-back is tightly packed RGBA with no row
        // padding.
        ASSERT_EQ(frame.size(), 24u * 18u * 4u);
        for (size_t i = 0; i < frame.size(); i += 4) {
            // The clear colour (1.0, 0.5, 0.0) becomes 255, about 128 (0.5 × 255 = 127.5) and 0.
            // Alpha was cleared to 1, so it must read back exactly 255.
            ASSERT_NEAR(frame[i], 255, c.tolerance) << "pixel " << i / 4;
            ASSERT_NEAR(frame[i + 1], 128, c.tolerance) << "pixel " << i / 4;
            ASSERT_NEAR(frame[i + 2], 0, c.tolerance) << "pixel " << i / 4;
            ASSERT_EQ(frame[i + 3], 255) << "pixel " << i / 4;
        }

        // The multisampled framebuffer is bound again for the next frame.
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        if (c.samples) {
            EXPECT_EQ(static_cast<GLuint>(bound), view->msaaFramebuffer());
        }
    }
}

TEST(EngineGLViewTest, DepthFormatsAttachAsTheTableSays) {
    // Depth code 4 puts one renderbuffer on both the depth and the stencil attachment, which gives
    // 8 stencil bits. Code 2 below attaches depth only.
    auto view = gltest::makeView(4, 4, 4, 0, 2);
    glBindFramebuffer(GL_FRAMEBUFFER, view->defaultFramebuffer());
    EXPECT_NE(view->defaultDepthBuffer(), 0u);
    EXPECT_EQ(attachmentName(GL_DEPTH_ATTACHMENT), static_cast<GLint>(view->defaultDepthBuffer()));
    EXPECT_EQ(attachmentName(GL_STENCIL_ATTACHMENT), static_cast<GLint>(view->defaultDepthBuffer()));
    GLint stencilBits = 0;
    glGetIntegerv(GL_STENCIL_BITS, &stencilBits);
    EXPECT_EQ(stencilBits, 8);

    auto depthOnly = gltest::makeView(4, 4, 2, 0, 2);
    glBindFramebuffer(GL_FRAMEBUFFER, depthOnly->defaultFramebuffer());
    EXPECT_NE(attachmentName(GL_DEPTH_ATTACHMENT), 0);
    EXPECT_EQ(attachmentName(GL_STENCIL_ATTACHMENT), 0);

    // Scripts' out-of-range reads stay inside their buffers.
    GLint robust = GL_FALSE;
    glGetIntegerv(0x90F3 /* GL_CONTEXT_ROBUST_ACCESS_EXT */, &robust);
    EXPECT_EQ(robust, GL_TRUE);

    auto none = gltest::makeView(4, 4, 0, 0, 2);
    // With depth code 0 there is no depth format and no buffer, and a later attempt to create one
    // is refused.
    EXPECT_EQ(none->depthFormat(), 0u);
    EXPECT_EQ(none->defaultDepthBuffer(), 0u);
    EXPECT_FALSE(none->createAndAttachDepthBuffer());
    glBindFramebuffer(GL_FRAMEBUFFER, none->defaultFramebuffer());
    GLint type = -1;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    // GL_NONE as the object type confirms that nothing is bound at the depth point of the default
    // framebuffer.
    EXPECT_EQ(type, GL_NONE);
    GLint depthBits = -1;
    glGetIntegerv(GL_DEPTH_BITS, &depthBits);
    EXPECT_EQ(depthBits, 0);
    // Presenting with neither depth nor multisampling discards nothing and
    // reports nothing.
    testing::internal::CaptureStdout();
    none->swapBuffers();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(EngineGLViewTest, SurfaceChoicesFollowTheTableAndRefusalsAreLogged) {
    struct Case {
        int pixel, depth, samples;
        const char* pixelFormat;
        uint32_t depthFormat;
        bool multisampling;
        const char* log;
    };
    // Pixel codes other than 1 and 2 (here 0 and 7) fall back to RGB565 and log a line. Depth 1 to
    // 3 give DEPTH24, 4 and 5 give DEPTH24_STENCIL8, 6 gives DEPTH_STENCIL, and the unknown 9
    // falls back to DEPTH24_STENCIL8 with a log. Multisampling is on only for a positive count, so
    // -2 gives none and logs nothing.
    const Case cases[] = {
        {1, 0, 0, kEAGLColorFormatRGB565, 0, false, ""},
        {2, 1, 0, kEAGLColorFormatRGBA8, GL_DEPTH_COMPONENT24_OES, false, ""},
        {2, 2, 0, kEAGLColorFormatRGBA8, GL_DEPTH_COMPONENT24_OES, false, ""},
        {2, 3, 0, kEAGLColorFormatRGBA8, GL_DEPTH_COMPONENT24_OES, false, ""},
        {2, 4, 4, kEAGLColorFormatRGBA8, GL_DEPTH24_STENCIL8_OES, true, ""},
        {2, 5, 0, kEAGLColorFormatRGBA8, GL_DEPTH24_STENCIL8_OES, false, ""},
        {2, 6, 0, kEAGLColorFormatRGBA8, GL_DEPTH_STENCIL_OES, false, ""},
        {0, 4, 0, kEAGLColorFormatRGB565, GL_DEPTH24_STENCIL8_OES, false,
         "Unsupported pixel format is set, iOS only support RGB565 or RGBA8. Change to use RGB565\n"},
        {7, 4, 0, kEAGLColorFormatRGB565, GL_DEPTH24_STENCIL8_OES, false,
         "Unsupported pixel format is set, iOS only support RGB565 or RGBA8. Change to use RGB565\n"},
        {2, 9, 0, kEAGLColorFormatRGBA8, GL_DEPTH24_STENCIL8_OES, false,
         "Unsupported depth format 9 is set. Change to use DEPTH24_STENCIL8\n"},
        {2, 4, -2, kEAGLColorFormatRGBA8, GL_DEPTH24_STENCIL8_OES, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pixel << "/" << c.depth << "/" << c.samples);
        testing::internal::CaptureStdout();
        // The format is resolved without making a view, so this loop checks only the mapping and
        // its log lines.
        const GLSurfaceFormat format = resolveSurfaceFormat(c.pixel, c.depth, c.samples);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log);
        EXPECT_EQ(format.pixelFormat, c.pixelFormat);
        EXPECT_EQ(format.depthFormat, c.depthFormat);
        EXPECT_EQ(format.multisampling, c.multisampling);
    }

    // The multisampled colour storage follows the format string.
    auto rgb565 = gltest::makeView(4, 4, 0, 0, 1);
    EXPECT_EQ(rgb565->pixelFormat(), static_cast<uint32_t>(GL_RGB565));
    // A format string that is not the RGB565 one still gets a view, with RGBA8 colour storage,
    // rather than being refused.
    auto other = EngineGLView::viewWithFrame({0, 0, 4, 4}, "anything", 0, false, nullptr, false, 0);
    EXPECT_EQ(other->pixelFormat(), static_cast<uint32_t>(GL_RGBA8_OES));
}

TEST(EngineGLViewTest, RefusedStorageLeavesTheViewNotReady) {
    // At scale 3 these widths give backings of 0 and 300000 pixels. The logged line shows the
    // colour storage is refused in both cases.
    for (float width : {0.0f, 100000.0f}) {
        SCOPED_TRACE(width);
        testing::internal::CaptureStdout();
        auto view = gltest::makeView(width, 4, 4, 0, 2);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "failed to call context\n");
        EXPECT_FALSE(view->isReady());

        // A later layout at a usable size makes it ready.
        view->setFrame({0, 0, 4, 4});
        view->layoutIfNeeded();
        EXPECT_TRUE(view->isReady());
        // 4 points × scale 3 = 12, so the later layout works out the backing size again from the
        // new frame.
        EXPECT_EQ(view->backingWidth(), 12);
    }
}

TEST(EngineGLViewTest, AnUnusableDepthStorageIsReportedWithTheGLErrorLine) {
    // GL_DEPTH_STENCIL_OES names a texture format; renderbuffer storage refuses it.
    testing::internal::CaptureStdout();
    auto view = gltest::makeView(4, 4, 6, 0, 2);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("OpenGL error 0x0500 in -[EngineGLView layoutSubviews] 230\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Failed to make complete framebuffer object 0x"), std::string::npos)
        << output;
    // A refused depth storage is logged but still leaves the view ready, unlike the refused colour
    // storage in the test above.
    EXPECT_TRUE(view->isReady());
}

TEST(EngineGLViewTest, PresentingWithoutItsContextIsLoggedAsOneLine) {
    auto first = gltest::makeView(4, 4, 0, 0, 2);
    // Making the second view makes its context current, so first presents without its own context.
    // It logs one line and never reaches the present hook.
    auto second = gltest::makeView(4, 4, 0, 0, 2);  // its context is current now
    bool presented = false;
    first->setPresentHook([&](EngineGLView&) { presented = true; });
    testing::internal::CaptureStdout();
    first->swapBuffers();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "engine: Failed to swap renderbuffer in -[EngineGLView swapBuffers]\n");
    EXPECT_FALSE(presented);
}

TEST(EngineGLViewTest, PresentedFrameIsWrittenAsPng) {
    // 4 × 2 points at scale 3 give a 12 × 6 pixel backing.
    auto view = gltest::makeView(4, 2, 4, 0, 2);
    // Top half red, bottom half blue, so the row order shows in the file.
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    // GL rows 3 to 5, counted from the bottom, are the top half of the 6 rows.
    glScissor(0, 3, 12, 3);  // GL's rows count from the bottom
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);

    // Putting the process id in the name keeps concurrent runs of this binary from writing the
    // same file.
    const std::string path = testing::TempDir() + "frame-" + std::to_string(getpid()) + ".png";
    bool written = false;
    view->setPresentHook([&](EngineGLView& v) {
        std::vector<uint8_t> rgba;
        int w = 0, h = 0;
        // If this fails, the lambda returns early and written stays false, which the check after
        // swapBuffers catches.
        ASSERT_TRUE(v.readPresentedFrame(rgba, w, h));
        written = writeFramePng(path, rgba.data(), w, h);
    });
    view->swapBuffers();
    ASSERT_TRUE(written);

    png_image image;
    // The simplified libpng API needs a zeroed png_image with version set before begin_read.
    // Asking for PNG_FORMAT_RGBA makes PNG_IMAGE_SIZE 12 × 6 × 4 = 288 bytes, and a row stride of
    // 0 means packed rows.
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    // The file is removed before the size checks, so a failing ASSERT does not leave it behind.
    std::remove(path.c_str());
    ASSERT_EQ(image.width, 12u);
    ASSERT_EQ(image.height, 6u);
    // PNG stores the top row first, so red in byte 0 shows that the bottom-up GL rows were written
    // in screen order.
    EXPECT_EQ(pixels[0], 255);                    // top-left red
    EXPECT_EQ(pixels[2], 0);
    EXPECT_EQ(pixels[pixels.size() - 4], 0);      // bottom-right blue
    EXPECT_EQ(pixels[pixels.size() - 2], 255);

    // writeFramePng reports a path it cannot create by returning false.
    EXPECT_FALSE(writeFramePng("/nonexistent-dir/x.png", pixels.data(), 12, 6));
}

// Touches --------------------------------------------------------------------

class TouchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The view is 100 × 100 points. The scale is set to 2 after creation, and the sink stores
        // every dispatched batch in order, so batch indexes in the tests count dispatched events.
        view = gltest::makeView(100, 100, 0, 0, 2);
        view->setContentScaleFactor(2.0f);
        view->setTouchSink([this](const TouchBatch& b) { batches.push_back(b); });
    }
    // The finish-text-input hook is static and shared across the process, and one test's hook
    // captures a local by reference, so it is cleared after each test.
    void TearDown() override { EngineGLView::setFinishTextInputHook(nullptr); }

    // The id identifies the finger: the same id in later calls means the same touch.
    static UITouch touch(uint64_t id, float x = 0, float y = 0) { return UITouch{id, x, y}; }
    // Returns the slot indexes of one batch in point order. at() throws when that batch was never
    // dispatched, so the test fails instead of reading out of bounds.
    std::vector<int> ids(size_t batch) const {
        std::vector<int> r;
        for (const TouchPoint& p : batches.at(batch).points) r.push_back(p.index);
        return r;
    }

    std::unique_ptr<EngineGLView> view;
    std::vector<TouchBatch> batches;
};

TEST_F(TouchTest, SlotsAreTheLowestFreeIds) {
    // Trace: 101 and 102 take 0 and 1. Ending 101 frees 0, so 103 takes 0. The move lists 102 and
    // 103 in the order given, as 1 and 0. Cancelling 102 frees 1, so 104 takes 1 in batch 5.
    view->touchesBegan({touch(101), touch(102)});
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].phase, TouchBatch::Began);
    EXPECT_EQ(ids(0), (std::vector<int>{0, 1}));

    view->touchesEnded({touch(101)});
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[1].phase, TouchBatch::Ended);
    EXPECT_EQ(ids(1), (std::vector<int>{0}));

    view->touchesBegan({touch(103)});
    EXPECT_EQ(ids(2), (std::vector<int>{0}));

    view->touchesMoved({touch(102), touch(103)});
    EXPECT_EQ(batches[3].phase, TouchBatch::Moved);
    EXPECT_EQ(ids(3), (std::vector<int>{1, 0}));

    view->touchesCancelled({touch(102)});
    EXPECT_EQ(batches[4].phase, TouchBatch::Cancelled);
    view->touchesBegan({touch(104)});
    EXPECT_EQ(ids(5), (std::vector<int>{1}));
}

TEST_F(TouchTest, EleventhFingerAndUnknownTouchesDispatchNothing) {
    std::vector<UITouch> ten;
    for (uint64_t i = 0; i < 10; ++i) ten.push_back(touch(i + 1));
    // Ids 1 to 10 fill slots 0 to 9, which is every slot there is.
    view->touchesBegan(ten);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].points.size(), 10u);

    view->touchesBegan({touch(11)});
    EXPECT_EQ(batches.size(), 1u);
    view->touchesMoved({touch(11)});
    // The move for 11 and the end for the never-seen 99 hold no slot, so neither dispatches a
    // batch.
    view->touchesEnded({touch(99)});
    EXPECT_EQ(batches.size(), 1u);

    // Lifting one frees its slot for the next finger.
    view->touchesEnded({touch(5)});
    view->touchesBegan({touch(12)});
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(ids(2), (std::vector<int>{4}));
}

TEST_F(TouchTest, FullSlotsDropTheWholeEventAndFreeWhatItTook) {
    std::vector<UITouch> nine;
    for (uint64_t i = 0; i < 9; ++i) nine.push_back(touch(i + 1));
    view->touchesBegan(nine);
    // Because 51 finds no slot, the whole began event is dropped, including 50. Slot 9, which 50
    // would have taken, is freed again, as 52 taking 9 shows.
    view->touchesBegan({touch(50), touch(51)});  // 50 would take slot 9, 51 finds none
    EXPECT_EQ(batches.size(), 1u);
    view->touchesMoved({touch(50)});
    view->touchesEnded({touch(50), touch(51)});
    EXPECT_EQ(batches.size(), 1u) << "touches the scripts never saw begin reached them";
    view->touchesBegan({touch(52)});
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(ids(1), (std::vector<int>{9}));

    // Eleven at once: nothing begins, and all ten slots stay free.
    view->touchesEnded(nine);
    view->touchesEnded({touch(52)});
    std::vector<UITouch> eleven;
    for (uint64_t i = 0; i < 11; ++i) eleven.push_back(touch(i + 100));
    batches.clear();
    view->touchesBegan(eleven);
    // None of the eleven took a slot, so their moves dispatch nothing. 200 then gets slot 0, which
    // shows the failed event kept no slot.
    view->touchesMoved(eleven);
    EXPECT_TRUE(batches.empty());
    view->touchesBegan({touch(200)});
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(ids(0), (std::vector<int>{0}));
}

TEST_F(TouchTest, ATouchAlreadyDownDoesNotBeginAgain) {
    // The duplicate id in one event, and the repeat in the next call, both map to the one slot 0
    // and add no batch.
    view->touchesBegan({touch(7), touch(7)});
    view->touchesBegan({touch(7)});
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(ids(0), (std::vector<int>{0}));
    view->touchesMoved({touch(7)});
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(ids(1), (std::vector<int>{0}));
}

TEST_F(TouchTest, LocationsScaleByContentScaleAndDivisor) {
    struct Case {
        float scale;
        uint8_t divisor;
        float x, y, wantX, wantY;
    };
    // Each location is multiplied by the content scale and divided by the divisor. For example,
    // 100 × 2 / 1 = 200, 1.5 × 3 = 4.5, and 51 × 3 / 2 = 76.5. Began and ended carry the same
    // scaled point.
    const Case cases[] = {
        {2.0f, 1, 100, 50, 200, 100},
        {3.0f, 1, 1.5f, 0.25f, 4.5f, 0.75f},
        {3.0f, 2, 100, 51, 150, 76.5f},
    };
    for (const Case& c : cases) {
        batches.clear();
        view->setContentScaleFactor(c.scale);
        view->setPixelRatioDivisorSource([&] { return c.divisor; });
        view->touchesBegan({touch(1, c.x, c.y)});
        view->touchesEnded({touch(1, c.x, c.y)});
        ASSERT_EQ(batches.size(), 2u);
        for (const TouchBatch& b : batches) {
            EXPECT_FLOAT_EQ(b.points[0].x, c.wantX);
            EXPECT_FLOAT_EQ(b.points[0].y, c.wantY);
        }
    }
}

TEST_F(TouchTest, HeldTouchesFinishTextInputOnlyWhenATouchBegins) {
    int finished = 0;
    EngineGLView::setFinishTextInputHook([&] { ++finished; });
    // Touch 1 goes down before prevention is on, so it holds slot 0 in batch 0.
    view->touchesBegan({touch(1)});
    view->setPreventTouchEvent(true);

    // While prevention is on, a new touch calls the finish hook once and dispatches nothing. The
    // held touch 1 still sends its move and end as batches 1 and 2, and the hook is not called
    // again.
    view->touchesBegan({touch(2)});
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(batches.size(), 1u);

    view->touchesMoved({touch(1)});
    view->touchesEnded({touch(1)});
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[2].phase, TouchBatch::Ended);
    EXPECT_EQ(finished, 1);

    view->setPreventTouchEvent(false);
    view->touchesBegan({touch(3)});
    EXPECT_EQ(ids(3), (std::vector<int>{0}));  // touch 2 took no slot, touch 1 freed its own
}

TEST(ViewModelTest, SubviewsAreRecordsWithTags) {
    UIView view({0, 0, 375, 812});
    // addSubview returns a distinct tag for each record, and removing a tag succeeds only the
    // first time.
    const int a = view.addSubview({0, "textInput", {0, 700, 375, 40}, "hello", false, {}});
    const int b = view.addSubview({0, "toast", {10, 10, 100, 20}, "saved", false, {}});
    EXPECT_NE(a, b);
    ASSERT_NE(view.subview(a), nullptr);
    EXPECT_EQ(view.subview(a)->kind, "textInput");
    EXPECT_TRUE(view.removeSubview(a));
    EXPECT_FALSE(view.removeSubview(a));
    EXPECT_EQ(view.subviews().size(), 1u);
    EXPECT_EQ(view.bounds().width, 375.f);
}

}  // namespace
