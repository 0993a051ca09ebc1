// Program building shared by the WebGL command-buffer and query tests.
#pragma once

#include <GLES2/gl2.h>

#include <string>

namespace gltest_webgl {

// Compiles and links a program from GLSL ES 1.00 sources; 0 on failure
// (the logs go to standard error).
inline GLuint linkProgram(const char* vertexSource, const char* fragmentSource)
{
    auto compile = [](GLenum type, const char* source) -> GLuint {
        const GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char log[1024] = {};
            glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
            fprintf(stderr, "shader: %s\n", log);
            return 0;
        }
        return shader;
    };
    const GLuint vertex = compile(GL_VERTEX_SHADER, vertexSource);
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, fragmentSource);
    if (!vertex || !fragment)
        return 0;
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetProgramInfoLog(program, sizeof(log), nullptr, log);
        fprintf(stderr, "program: %s\n", log);
        return 0;
    }
    return program;
}

} // namespace gltest_webgl
