// libminiupnpc is linked with its perror and fprintf calls renamed to these
// (platform/CMakeLists.txt): what it would write on standard error is
// dropped. Our own lines say what came of each request. In the library
// linked after the archive, so that every part of it that is linked finds
// them, whichever of our files called it.
#include <cstdarg>
#include <cstdio>

extern "C" {
void nubrik_miniupnpc_perror(const char*) {}
int nubrik_miniupnpc_fprintf(FILE*, const char*, ...) { return 0; }
int nubrik_miniupnpc_fprintf_chk(FILE*, int, const char*, ...) { return 0; }
// MinGW's fprintf, an inline wrapper, calls this.
int nubrik_miniupnpc_vfprintf(FILE*, const char*, va_list) { return 0; }
}
