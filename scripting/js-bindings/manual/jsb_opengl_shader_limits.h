// Limits on the shader text the WebGL binding hands to the GL's compiler.
//
// The driver's compiler and linker recurse over expressions, inline every
// function call and keep every uniform, branch and statement of the inlined
// program in memory: a few kilobytes of script-made source (a chain of
// 10,000 nested calls, one 10,000-operator expression, tens of thousands
// of branches, more uniforms than the GL can hold, macros that expand to
// millions of tokens) can take minutes, gigabytes or the whole stack. A
// cheap scan of the text estimates what the compiler would face, after
// macro expansion and inlining, and refuses what lies far beyond any real
// game's shaders; a refused source fails to compile with the reason in the
// shader's info log.
#pragma once

#include <cstddef>
#include <string>

struct ShaderLimits {
    size_t maxSourceBytes = 1 << 20;
    // Nesting of (), [] and {} together.
    int maxNesting = 128;
    // Operators in one statement, macros expanded.
    size_t maxOperatorsPerStatement = 1000;
    // Longest chain of calls between the shader's own functions.
    int maxCallDepth = 64;
    // Size of the program after macro expansion and inlining, in tokens; a
    // branch or loop counts as many tokens, since the compiler spends far
    // more on each.
    size_t maxProgramCost = 200000;
    size_t branchCost = 32;
    // Uniform components the stage may hold (4 per uniform vector of the
    // GL); 0 leaves them unchecked.
    size_t maxUniformComponents = 0;
};

// Why the source is refused, or "" when it may go to the compiler.
std::string shaderSourceRefusal(const std::string& source, const ShaderLimits& limits);
