/* A stand-in crypto library with only its version entry: the loader accepts or refuses it by
   that version and then fails on the first function it looks up. */
unsigned long OpenSSL_version_num(void) {
   return STUB_VERSION;
}
