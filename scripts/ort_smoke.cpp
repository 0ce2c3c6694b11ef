// Checks that the ONNX Runtime headers and shared library we build against
// belong together: the C++ header compiles, the library serves the API level
// the headers ask for, and an environment can be created. Prints the
// library's version on stdout; the caller compares it.
#include <onnxruntime_cxx_api.h>

#include <cstdio>

int main() {
  const OrtApiBase* base = OrtGetApiBase();
  if (base == nullptr) {
    std::fprintf(stderr, "ort_smoke: OrtGetApiBase() returned null\n");
    return 1;
  }
  const char* version = base->GetVersionString();
  if (version == nullptr) {
    std::fprintf(stderr, "ort_smoke: GetVersionString() returned null\n");
    return 1;
  }
  if (base->GetApi(ORT_API_VERSION) == nullptr) {
    std::fprintf(stderr, "ort_smoke: library %s does not serve API level %d of the headers\n",
                 version, ORT_API_VERSION);
    return 1;
  }
  // The C++ wrapper throws on failure; keep it inside this process.
  try {
    Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "ort_smoke");
    Ort::SessionOptions options;
    options.SetIntraOpNumThreads(1);
  } catch (const Ort::Exception& e) {
    std::fprintf(stderr, "ort_smoke: creating an environment failed: %s\n", e.what());
    return 1;
  }
  std::printf("%s\n", version);
  return 0;
}
