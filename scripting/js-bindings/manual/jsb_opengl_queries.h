// The WebGL functions that only read GL state (getError, getParameter and the
// other getters and is-tests). Their rows in the registration table of
// jsb_opengl_manual.cpp name the entries declared here.
#pragma once

#include "scripting/script-engine/Binding.h"

// The recorded error of a refused call first (then cleared), else GL's.
SE_DECLARE_FUNCTION(JSB_glGetError);

SE_DECLARE_FUNCTION(JSB_glGetParameter);
SE_DECLARE_FUNCTION(JSB_glGetSupportedExtensions);
SE_DECLARE_FUNCTION(JSB_glGetShaderPrecisionFormat);
SE_DECLARE_FUNCTION(JSB_glGetActiveAttrib);
SE_DECLARE_FUNCTION(JSB_glGetActiveUniform);
SE_DECLARE_FUNCTION(JSB_glGetAttachedShaders);
SE_DECLARE_FUNCTION(JSB_glGetProgramParameter);
SE_DECLARE_FUNCTION(JSB_glGetShaderParameter);
SE_DECLARE_FUNCTION(JSB_glGetProgramInfoLog);
SE_DECLARE_FUNCTION(JSB_glGetShaderInfoLog);
SE_DECLARE_FUNCTION(JSB_glGetShaderSource);
SE_DECLARE_FUNCTION(JSB_glGetUniformLocation);
// getUniform.
SE_DECLARE_FUNCTION(JSB_glGetUniformfv);
SE_DECLARE_FUNCTION(JSB_glGetVertexAttrib);
SE_DECLARE_FUNCTION(JSB_glGetVertexAttribOffset);
// getTexParameter.
SE_DECLARE_FUNCTION(JSB_glGetTexParameterfv);
SE_DECLARE_FUNCTION(JSB_glGetFramebufferAttachmentParameter);
SE_DECLARE_FUNCTION(JSB_glGetBufferParameter);
SE_DECLARE_FUNCTION(JSB_glGetRenderbufferParameter);
SE_DECLARE_FUNCTION(JSB_glIsBuffer);
SE_DECLARE_FUNCTION(JSB_glIsFramebuffer);
SE_DECLARE_FUNCTION(JSB_glIsProgram);
SE_DECLARE_FUNCTION(JSB_glIsRenderbuffer);
SE_DECLARE_FUNCTION(JSB_glIsShader);
SE_DECLARE_FUNCTION(JSB_glIsTexture);
