/* A stand-in TLS library: it only has to open. */
int SslStubTlsPresent(void) {
   return 1;
}
