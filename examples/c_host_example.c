/* The same questions from C: every answer is a kalvora_result the caller
   releases with kalvora_result_free. */
#include <stdio.h>

#include "kalvora/kalvora_c.h"

int main(void) {
  kalvora_dns* dns = kalvora_dns_new(); /* one per thread, one call at a time */
  kalvora_result* result;
  kalvora_counters before, after;
  size_t i;

  if (dns == NULL) return 1;
  /* N addresses come back as N + 1 items, the last repeating the N-th. */
  result = kalvora_get_mxip_records(dns, "example.net", 11);
  for (i = 0; result != NULL && i + 1 < result->item_count; ++i)
    printf("mail exchanger address: %s\n", result->items[i].data);
  kalvora_result_free(result);

  result = kalvora_has_mx(dns, "postmaster@example.net", 22);
  printf("has MX: %s\n", result != NULL && result->boolean ? "true" : "false");
  kalvora_result_free(result);

  kalvora_exchange_counters(&before);
  result = kalvora_ptr_query(dns, "192.0.2.10", 10);
  kalvora_exchange_counters(&after);
  if (after.timeouts != before.timeouts || after.no_server != before.no_server) {
    fprintf(stderr, "no reply from the name server\n");
    kalvora_result_free(result);
    kalvora_dns_free(dns);
    return 9;
  }
  printf("192.0.2.10 is %s\n",
         result != NULL && result->text.size > 0 ? result->text.data : "without a host name");
  kalvora_result_free(result);
  kalvora_dns_free(dns);
  return 0;
}
