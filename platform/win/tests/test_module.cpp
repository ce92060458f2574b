// A small module the library-search tests load beside the test program.
extern "C" int pexa_test_module_answer() {
  return 42;
}
