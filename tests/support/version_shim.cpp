// A Python interpreter whose Py_GetVersion reports $MURVANE_FAKE_PY_VERSION, so tests can
// watch the modules' version check refuse interpreters they were not built for.
#include <Python.h>

#include <cstdlib>

extern "C" __attribute__((visibility("default"))) const char* Py_GetVersion(void) {
  const char* fake = std::getenv("MURVANE_FAKE_PY_VERSION");
  return fake ? fake : PY_VERSION;
}

int main(int argc, char** argv) { return Py_BytesMain(argc, argv); }
