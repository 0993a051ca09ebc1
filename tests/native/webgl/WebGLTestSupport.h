// Shared fixture of the WebGL binding tests: one headless GL view for the
// whole suite (its framebuffer is the default one), a fresh script engine per
// test with "__gl" made and filled the way the launch does it, and a script
// prelude with the WebGL constants and a small program builder.
#pragma once

#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <memory>
#include <string>

#include "../gl/GLTestSupport.h"
#include "base/Ref.h"
#include "platform/GLStateCache.h"
#include "scripting/js-bindings/manual/jsb_opengl_manual.h"
#include "scripting/js-bindings/manual/jsb_opengl_utils.h"
#include "scripting/script-engine/SeApi.h"

class WebGLTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { view = gltest::makeView(16, 16).release(); }
    static void TearDownTestSuite()
    {
        delete view;
        view = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(view && view->isReady());
        view->makeCurrent();
        glBindFramebuffer(GL_FRAMEBUFFER, view->defaultFramebuffer());
        glViewport(0, 0, 16, 16);
        engine::glstate::reset();
        engine = se::ScriptEngine::shared();
        engine->addPreInitHook([] { jsb_class_registry_init(); });
        engine->addBindingRegistrar(jsb_make_gl_context_object);
        engine->addBindingRegistrar(JSB_register_opengl);
        ASSERT_TRUE(engine->launch());
        engine->addPostCleanupHook([] { jsb_class_registry_destroy(); });
        ASSERT_TRUE(eval(kPrelude));
        pendingGLError = 0;
        while (glGetError() != GL_NO_ERROR) {
        }
    }

    void TearDown() override
    {
        engine->cleanup();
        drainReleasePool();
    }

    static void drainReleasePool() { engine::DeferredReleaseRegistry::shared()->currentPool()->drain(); }

    bool eval(const std::string& source, se::Value* out = nullptr)
    {
        return engine->evalString(source.c_str(), static_cast<ssize_t>(source.size()), out, "webgl_test.js");
    }
    // The value of the script expression as display text.
    std::string evalText(const std::string& source)
    {
        se::Value v;
        EXPECT_TRUE(eval(source, &v)) << source;
        return v.asDisplayString();
    }
    int evalInt(const std::string& source)
    {
        se::Value v;
        EXPECT_TRUE(eval(source, &v)) << source;
        return v.isNumber() ? v.asInt32() : -12345;
    }

    static GLint integer(GLenum name)
    {
        GLint value = 0;
        glGetIntegerv(name, &value);
        return value;
    }

    static constexpr const char* kPrelude = R"JS(
var gl = __gl;
var GL = {
  DEPTH_BUFFER_BIT: 0x100, STENCIL_BUFFER_BIT: 0x400, COLOR_BUFFER_BIT: 0x4000,
  TRIANGLES: 0x0004, ZERO: 0, ONE: 1,
  CONSTANT_COLOR: 0x8001, ONE_MINUS_CONSTANT_COLOR: 0x8002, CONSTANT_ALPHA: 0x8003,
  FUNC_ADD: 0x8006,
  ARRAY_BUFFER: 0x8892, ELEMENT_ARRAY_BUFFER: 0x8893, STATIC_DRAW: 0x88E4,
  BLEND: 0x0BE2, DEPTH_TEST: 0x0B71,
  BYTE: 0x1400, UNSIGNED_BYTE: 0x1401, SHORT: 0x1402, UNSIGNED_SHORT: 0x1403, UNSIGNED_INT: 0x1405,
  FLOAT: 0x1406,
  ALPHA: 0x1906, RGB: 0x1907, RGBA: 0x1908, LUMINANCE: 0x1909, LUMINANCE_ALPHA: 0x190A,
  UNSIGNED_SHORT_5_6_5: 0x8363,
  FRAGMENT_SHADER: 0x8B30, VERTEX_SHADER: 0x8B31,
  TEXTURE_2D: 0x0DE1, TEXTURE_CUBE_MAP: 0x8513, TEXTURE0: 0x84C0,
  TEXTURE_MAG_FILTER: 0x2800, TEXTURE_MIN_FILTER: 0x2801, NEAREST: 0x2600,
  UNPACK_ALIGNMENT: 0x0CF5, UNPACK_FLIP_Y_WEBGL: 0x9240, UNPACK_PREMULTIPLY_ALPHA_WEBGL: 0x9241,
  FRAMEBUFFER: 0x8D40, RENDERBUFFER: 0x8D41,
  COLOR_ATTACHMENT0: 0x8CE0, DEPTH_ATTACHMENT: 0x8D00, STENCIL_ATTACHMENT: 0x8D20,
  DEPTH_STENCIL_ATTACHMENT: 0x821A, DEPTH_STENCIL: 0x84F9, RGBA4: 0x8056,
  ETC1_RGB8_OES: 0x8D64,
  NO_ERROR: 0, INVALID_ENUM: 0x500, INVALID_VALUE: 0x501, INVALID_OPERATION: 0x502
};
var VS_SOLID = "attribute vec2 a_pos; void main() { gl_Position = vec4(a_pos, 0.0, 1.0); }";
var FS_RED = "precision mediump float; void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }";
function makeProgram(vsText, fsText) {
  var vs = gl.createShader(GL.VERTEX_SHADER);
  gl.shaderSource(vs, vsText);
  gl.compileShader(vs);
  var fs = gl.createShader(GL.FRAGMENT_SHADER);
  gl.shaderSource(fs, fsText);
  gl.compileShader(fs);
  var p = gl.createProgram();
  gl.attachShader(p, vs);
  gl.attachShader(p, fs);
  gl.bindAttribLocation(p, 0, "a_pos");
  gl.linkProgram(p);
  return p;
}
)JS";

    static EngineGLView* view;
    se::ScriptEngine* engine = nullptr;
};
