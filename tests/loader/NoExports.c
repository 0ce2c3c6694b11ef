/* A loadable library with none of the exports: what a wrong file under the
 * implementation's name looks like to the front. */
__attribute__((visibility("default"))) int loader_no_exports(void) { return 0; }
