/*
 * A library holding KIV_TLS_FILLER_SIZE bytes of thread-local storage
 * addressed in the static thread block, as a library loaded by a host
 * before libkiv.so may hold (dlopen_late_host_test).
 */
__attribute__((tls_model("initial-exec"))) __thread char kiv_tls_filler[KIV_TLS_FILLER_SIZE];

char *kiv_tls_filler_get(void) { return kiv_tls_filler; }
