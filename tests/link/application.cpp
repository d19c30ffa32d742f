// Written as an application of the library would be: it links the static
// libraries and, depending on how it was built, supplies its own error
// handler (ZMT_APP_HANDLER) or progress callback (ZMT_APP_PROGRESS) under
// that name, or neither. It calls the DGETRF front end once with m = -1 and
// once on a 256 x 256 matrix and prints what reached it; the test compares
// the whole output.
#include <cstdio>
#include <vector>

extern "C" void DGETRF(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);

#define ZMT_APP_STRING(x) #x
#define ZMT_APP_NAME(x) ZMT_APP_STRING(x)

#ifdef ZMT_APP_HANDLER
extern "C" void ZMT_APP_HANDLER(const char* name, const int* code, int name_len) {
  std::printf("%s: %.*s, code %d\n", ZMT_APP_NAME(ZMT_APP_HANDLER), name_len, name, *code);
}
#endif

#ifdef ZMT_APP_PROGRESS
// Asks the factorisation to stop at the first panel.
extern "C" int ZMT_APP_PROGRESS(const int* thread, const int*, const char* name, int name_len) {
  std::printf("%s: %.*s, thread %d\n", ZMT_APP_NAME(ZMT_APP_PROGRESS), name_len, name, *thread);
  return 1;
}
#endif

int main() {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const int bad = -1, one = 1;
  double a1 = 1.0;
  int ipiv1 = 0, info = 0;
  DGETRF(&bad, &one, &a1, &one, &ipiv1, &info);
  std::printf("m = -1: info %d\n", info);

  // Large enough for the blocked factorisation, whose panels report progress.
  const int n = 256;
  std::vector<double> a(size_t(n) * n);
  std::vector<int> ipiv(n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) a[i + size_t(j) * n] = i == j ? n : 1.0 / (1 + i + j);
  DGETRF(&n, &n, a.data(), &n, ipiv.data(), &info);
  std::printf("n = %d: info %d\n", n, info);
  return 0;
}
