/* A C host outside the tree, built against an installed copy with
   pkg-config: the C header compiles as C and the shared library links. */
#include <kalvora/kalvora_c.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  kalvora_dns* dns = kalvora_dns_new();
  kalvora_result* result = kalvora_reverse_ip(dns, "192.0.2.10", 10);
  int works = result != NULL && result->kind == KALVORA_TEXT &&
              strcmp(result->text.data, "10.2.0.192") == 0;
  kalvora_result_free(result);
  kalvora_dns_free(dns);
  if (!works) {
    fprintf(stderr, "consumer.c: unexpected answer from the library\n");
    return 1;
  }
  printf("kalvora C consumer works\n");
  return 0;
}
