// The renderer's shader source, compiled as the renderer compiles it, and its
// interface read back from the bytecode: the vertex inputs the pipeline's
// input layout feeds, the 128 bytes of root constants at b0, and the two
// render targets. The shader is written so that wine's compiler (vkd3d's,
// which lacks calls of the shader's own functions and the conditional
// operator) takes it too; skipped only where the system has no HLSL compiler.
#include <windows.h>
#include <d3d11shader.h>
#include <d3dcompiler.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "korvex/mock_guest/pipeline.hpp"

namespace korvex_mock_guest {
namespace {

namespace pl = pipeline;

// Loads the HLSL compiler at run time, compiles the pipeline's shader source with the pipeline's
// own entry points, targets and flags, and compares the reflected interface with the constants the
// pipeline is built from. Each test calls load_compiler first and skips when a function it needs
// is null, so a system without the DLL gives a skip, not a failure. compile turns the COM blobs
// into plain strings, which the tests hand on to reflection or to shader_error_line.
struct Compiler {
  pD3DCompile compile = nullptr;
  decltype(&D3DReflect) reflect = nullptr;
};

Compiler load_compiler() {
  HMODULE module = ::LoadLibraryW(L"d3dcompiler_47.dll");
  if (module == nullptr) return {};
  // A missing export leaves its pointer null, so callers test each one before use. The module
  // stays loaded, since the pointers are valid only while it is.
  Compiler compiler{
      reinterpret_cast<pD3DCompile>(reinterpret_cast<void*>(::GetProcAddress(module, "D3DCompile"))),
      reinterpret_cast<decltype(&D3DReflect)>(reinterpret_cast<void*>(::GetProcAddress(module, "D3DReflect")))};
  return compiler;
}

struct Compiled {
  HRESULT result = E_FAIL;
  std::string code;
  std::string messages;
};

// Passes no macros and no include handler, so the source has to be self-contained. The two blobs
// are checked one by one instead of by the result: a failed compile may leave code null, and a
// successful one may still give warnings.
Compiled compile(const Compiler& compiler, std::string_view source, const char* entry, const char* target) {
  ID3DBlob* code = nullptr;
  ID3DBlob* messages = nullptr;
  Compiled out;
  out.result = compiler.compile(source.data(), source.size(), pl::SHADER_SOURCE_NAME, nullptr, nullptr, entry, target,
                                pl::COMPILE_FLAGS, 0, &code, &messages);
  if (code != nullptr) {
    // The length is given because bytecode contains zero bytes; the copy has to be made before
    // Release gives up the buffer.
    out.code.assign(static_cast<const char*>(code->GetBufferPointer()), code->GetBufferSize());
    code->Release();
  }
  if (messages != nullptr) {
    out.messages.assign(static_cast<const char*>(messages->GetBufferPointer()), messages->GetBufferSize());
    messages->Release();
  }
  return out;
}

std::vector<std::string> parameters(ID3D11ShaderReflection* reflection, bool inputs) {
  D3D11_SHADER_DESC desc{};
  reflection->GetDesc(&desc);
  std::vector<std::string> names;
  const UINT count = inputs ? desc.InputParameters : desc.OutputParameters;
  for (UINT i = 0; i < count; ++i) {
    D3D11_SIGNATURE_PARAMETER_DESC parameter{};
    if (inputs) {
      reflection->GetInputParameterDesc(i, &parameter);
    } else {
      reflection->GetOutputParameterDesc(i, &parameter);
    }
    // SemanticName comes without its index, so SV_Target with index 1 becomes "SV_Target1".
    names.push_back(std::string(parameter.SemanticName) + std::to_string(parameter.SemanticIndex));
  }
  return names;
}

TEST(Shader, BothStagesCompileWithTheRenderersSettings) {
  const Compiler compiler = load_compiler();
  if (compiler.compile == nullptr) GTEST_SKIP() << "no HLSL compiler here";
  for (auto [entry, target] :
       {std::pair{pl::VERTEX_ENTRY, pl::VERTEX_TARGET}, std::pair{pl::PIXEL_ENTRY, pl::PIXEL_TARGET}}) {
    const Compiled compiled = compile(compiler, pl::SHADER_SOURCE, entry, target);
    EXPECT_TRUE(SUCCEEDED(compiled.result)) << entry << ": " << compiled.messages;
    EXPECT_FALSE(compiled.code.empty()) << entry;
  }
}

TEST(Shader, ABrokenSourceFailsWithTheCompilersMessage) {
  const Compiler compiler = load_compiler();
  if (compiler.compile == nullptr) GTEST_SKIP() << "no HLSL compiler here";
  const Compiled compiled = compile(compiler, "float4 vs_main( : SV_Position {", pl::VERTEX_ENTRY, pl::VERTEX_TARGET);
  EXPECT_TRUE(FAILED(compiled.result));
  // Stops the test here, as shader_error_line would have no message to work on.
  ASSERT_FALSE(compiled.messages.empty());
  const std::string line = pl::shader_error_line(
      std::span(reinterpret_cast<const std::uint8_t*>(compiled.messages.data()), compiled.messages.size()));
  EXPECT_EQ(line.rfind("shader error: ", 0), 0u);
  EXPECT_GT(line.size(), std::string("shader error: ").size());
  // The compiler's message may end in a zero byte, which Compiled::messages keeps; the finished
  // line must not carry it.
  EXPECT_EQ(line.find('\0'), std::string::npos);
}

TEST(Shader, InterfaceMatchesThePipeline) {
  const Compiler compiler = load_compiler();
  if (compiler.compile == nullptr || compiler.reflect == nullptr) GTEST_SKIP() << "no HLSL compiler here";
  const Compiled vertex = compile(compiler, pl::SHADER_SOURCE, pl::VERTEX_ENTRY, pl::VERTEX_TARGET);
  const Compiled pixel = compile(compiler, pl::SHADER_SOURCE, pl::PIXEL_ENTRY, pl::PIXEL_TARGET);
  ASSERT_TRUE(SUCCEEDED(vertex.result) && SUCCEEDED(pixel.result)) << vertex.messages << pixel.messages;

  ID3D11ShaderReflection* reflection = nullptr;
  if (FAILED(compiler.reflect(vertex.code.data(), vertex.code.size(), IID_ID3D11ShaderReflection,
                              reinterpret_cast<void**>(&reflection))) ||
      reflection == nullptr) {
    GTEST_SKIP() << "the compiler cannot reflect its bytecode here";
  }
  std::vector<std::string> expected_inputs;
  // The layout's semantics carry no index, so index 0 is added to match what parameters returns.
  // The comparison covers the order as well as the names.
  for (const auto& element : pl::INPUT_LAYOUT) expected_inputs.push_back(std::string(element.semantic) + "0");
  EXPECT_EQ(parameters(reflection, true), expected_inputs);
  D3D11_SHADER_DESC desc{};
  reflection->GetDesc(&desc);
  ASSERT_EQ(desc.ConstantBuffers, 1u);
  D3D11_SHADER_BUFFER_DESC constants{};
  // The constant buffer interface belongs to the reflection and isn't reference counted, so only
  // the reflection is released.
  reflection->GetConstantBufferByIndex(0)->GetDesc(&constants);
  EXPECT_EQ(constants.Size, sizeof(pl::DrawConstants));
  reflection->Release();

  reflection = nullptr;
  // Reflection has already worked for the vertex stage, so a failure here fails the test instead
  // of skipping it.
  ASSERT_TRUE(SUCCEEDED(compiler.reflect(pixel.code.data(), pixel.code.size(), IID_ID3D11ShaderReflection,
                                         reinterpret_cast<void**>(&reflection))));
  EXPECT_EQ(parameters(reflection, false), (std::vector<std::string>{"SV_Target0", "SV_Target1"}));
  reflection->Release();
}

}  // namespace
}  // namespace korvex_mock_guest
