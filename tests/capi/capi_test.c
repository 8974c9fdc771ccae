/* The C interface end to end, compiled as C: texts in and out byte for byte,
   the result kinds, the arguments a method writes, the counters, and the
   lookups against the DNS lab. Outside tests/lab/with-lab the lab cases are
   skipped (exit 77) and the component is kept away from every name server. */

#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kalvora/kalvora_c.h"

/* Raised by CHECK and read once at the end of main, where a count above 0 turns into exit status
   1. */
static int failures = 0;

/* A failed check is counted and printed, but the test goes on. Code after a CHECK must therefore
   still allow for a NULL result. The do/while wrapper makes the macro a single statement, and the
   condition is evaluated once. */
#define CHECK(condition, what)                                                    \
  do {                                                                            \
    if (!(condition)) {                                                           \
      ++failures;                                                                 \
      fprintf(stderr, "%s:%d: %s: %s\n", __FILE__, __LINE__, (what), #condition); \
    }                                                                             \
  } while (0)

/* Expands to two arguments, the pointer and the length without the closing NUL, so TEXT("") is a
   non-NULL pointer with length 0. It needs a literal: for a char pointer, sizeof would give the
   size of the pointer. */
#define TEXT(literal) (literal), (sizeof(literal) - 1)

/* Equal bytes, and the NUL after them that the interface promises. */
static int text_equals(kalvora_text text, const char* expected, size_t expected_size) {
  /* The size is compared before memcmp, which keeps the comparison within both buffers. The last
     test reads one byte past the size, which is where the promised NUL stands. */
  return text.data != NULL && text.size == expected_size &&
         memcmp(text.data, expected, expected_size) == 0 && text.data[text.size] == '\0';
}

/* For expected texts without a NUL inside. A result with extra bytes after a NUL still fails, as
   its size differs from strlen. */
static int text_is(kalvora_text text, const char* expected) {
  return text_equals(text, expected, strlen(expected));
}

/* A NULL result counts as a mismatch, so a CHECK on it reports a failure instead of crashing. */
static int is_text_result(const kalvora_result* result, const char* expected) {
  return result != NULL && result->kind == KALVORA_TEXT && text_is(result->text, expected);
}

/* Every element of an array result, in order, separated by "|". */
static void join_items(const kalvora_result* result, char* joined, size_t capacity) {
  size_t i;
  /* strncat needs a terminated string to append to, and an array without items must give "". The
     capacity has to be at least 1. */
  joined[0] = '\0';
  for (i = 0; i < result->item_count; ++i) {
    if (i > 0) strncat(joined, "|", capacity - strlen(joined) - 1);
    /* The bound leaves room for the NUL that strncat adds. Items too long for the buffer are cut
       short, and the caller's comparison then shows the difference. */
    strncat(joined, result->items[i].data, capacity - strlen(joined) - 1);
  }
}

static void texts_cross_byte_for_byte(kalvora_dns* dns) {
  kalvora_result* result;
  /* Three bytes with no closing NUL, so sizeof is the exact length; TEXT would drop the "y". */
  static const char domain_with_nul[] = {'x', '\0', 'y'};

  /* Only the given length is read. */
  result = kalvora_reverse_ip(dns, "192.0.2.10 and more", 10);
  CHECK(is_text_result(result, "10.2.0.192"), "a text is its length, not up to a NUL");
  kalvora_result_free(result);

  /* NULL with length 0 is the empty text; the result's text is never NULL. */
  result = kalvora_reverse_ip(dns, NULL, 0);
  CHECK(is_text_result(result, ""), "NULL and 0 is the empty text");
  CHECK(result != NULL && result->argument.data != NULL && result->argument.size == 0,
        "an unused argument is an empty text");
  CHECK(result != NULL && result->items == NULL && result->item_count == 0,
        "a text result has no items");
  kalvora_result_free(result);

  /* A domain without "@" comes back from check_spf as passed, NUL and all. */
  result = kalvora_check_spf(dns, TEXT("v=spf1 -all"), TEXT("192.0.2.1"), domain_with_nul,
                             sizeof domain_with_nul, TEXT(""));
  /* text_equals with an explicit size is needed here, as text_is would take strlen and expect only
     the "x". */
  CHECK(result != NULL && text_equals(result->argument, domain_with_nul, sizeof domain_with_nul),
        "bytes after a NUL survive");
  kalvora_result_free(result);
}

/* Calls that cannot be carried out must return NULL, so there is no result to free. A NULL pointer
   is refused only together with a length above 0; with length 0 it is the empty text, as the case
   before this one checks. */
static void unusable_calls_give_null(kalvora_dns* dns) {
  CHECK(kalvora_reverse_ip(NULL, TEXT("192.0.2.10")) == NULL, "no handle");
  CHECK(kalvora_reverse_ip(dns, NULL, 3) == NULL, "a NULL text with a length");
  CHECK(kalvora_eval_spf(dns, TEXT("example.org"), TEXT("192.0.2.1"), NULL, 1, TEXT(""),
                         TEXT("")) == NULL,
        "a NULL text among others");
  /* Releasing nothing is allowed. */
  kalvora_result_free(NULL);
  /* These two calls have no CHECK: the test is that they return. */
  kalvora_dns_free(NULL);
}

static void written_arguments_come_back_in_the_result(kalvora_dns* dns) {
  kalvora_result* result =
      kalvora_check_spf(dns, TEXT(""), TEXT("192.0.2.1"), TEXT("user@example.org"), TEXT("x"));
  CHECK(result != NULL && result->kind == KALVORA_BOOLEAN, "check_spf answers a Boolean");
  CHECK(result != NULL && text_is(result->argument, "example.org"),
        "check_spf gives the domain it normalised");
  kalvora_result_free(result);

  result = kalvora_lookup_rbl(dns, TEXT(""), TEXT("list.example"));
  CHECK(is_text_result(result, "") && text_is(result->argument, ""),
        "lookup_rbl without a host asks nothing and gives it back empty");
  kalvora_result_free(result);
}

static void booleans_are_zero_or_one(kalvora_dns* dns) {
  struct {
    const char* address;
    int in_range;
  } cases[] = {{"192.0.2.77", 1}, {"192.0.3.1", 0}, {"not an address", 0}};
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    kalvora_result* result =
        kalvora_is_in_range(dns, cases[i].address, strlen(cases[i].address), TEXT("192.0.2.0"), 24);
    /* Compared with == and not just for truth, so a true answer given as some other non-zero
       number would fail. */
    CHECK(result != NULL && result->kind == KALVORA_BOOLEAN && result->boolean == cases[i].in_range,
          cases[i].address);
    kalvora_result_free(result);
  }
}

/* Lookups that the lab's zones answer, as the C++ methods give them. */
static void lookups_answer_through_the_lab(kalvora_dns* dns) {
  /* The methods listed share one signature, which lets a single loop call them through a pointer.
     In the N + 1 shape the last entry is repeated: two addresses give three entries, and none
     gives an empty array. */
  struct {
    const char* what;
    kalvora_result* (*method)(kalvora_dns*, const char*, size_t);
    const char* argument;
    kalvora_kind kind;
    const char* expected; /* a text, "|"-joined items, or "1"/"0" */
  } cases[] = {
      {"addresses in the N + 1 shape", kalvora_get_a_records, "www.example.com", KALVORA_ARRAY,
       "192.0.2.1|192.0.2.2|192.0.2.2"},
      {"no address", kalvora_get_a_records, "nothing.example.org", KALVORA_ARRAY, ""},
      {"addresses joined", kalvora_get_rr_a_comma, "postmaster@www.example.com", KALVORA_TEXT,
       "192.0.2.1,192.0.2.2,192.0.2.2"},
      {"mail exchangers by preference", kalvora_get_mx_records, "example.net", KALVORA_ARRAY,
       "mx1.example.net|mx2.example.net|mx2.example.net"},
      {"mail exchanger addresses", kalvora_get_mxip_records, "example.net", KALVORA_ARRAY,
       "192.0.2.1|192.0.2.2|192.0.2.2"},
      {"mail exchangers joined", kalvora_get_rr_mx_comma, "example.net", KALVORA_TEXT,
       "mx1.example.net,mx2.example.net,mx2.example.net"},
      {"best mail exchanger", kalvora_mx_query, "example.net", KALVORA_TEXT, "mx1.example.net"},
      {"has mail exchangers", kalvora_has_mx, "user@mailonly.example.com", KALVORA_BOOLEAN, "1"},
      {"has none", kalvora_has_mx, "www.example.org", KALVORA_BOOLEAN, "0"},
      {"reverse name", kalvora_ptr_query, "192.0.2.10", KALVORA_TEXT, "mail.example.net"},
      {"SPF record of a sender", kalvora_get_spf_records, "user@ip4.spf.example", KALVORA_TEXT,
       "v=spf1 ip4:192.0.2.0/24 -all"},
  };
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char joined[512];
    kalvora_result* result = cases[i].method(dns, cases[i].argument, strlen(cases[i].argument));
    CHECK(result != NULL && result->kind == cases[i].kind, cases[i].what);
    /* CHECK does not leave the loop, so a missing result or one of the wrong kind has to be
       skipped before its fields are read. It is freed here because continue passes over the
       release at the end; NULL is accepted. */
    if (result == NULL || result->kind != cases[i].kind) {
      kalvora_result_free(result);
      continue;
    }
    if (cases[i].kind == KALVORA_ARRAY) {
      join_items(result, joined, sizeof joined);
    } else if (cases[i].kind == KALVORA_BOOLEAN) {
      strcpy(joined, result->boolean ? "1" : "0");
    } else {
      /* Comparing the text with its own C string holds only if strlen equals the size, which shows
         that no NUL lies inside and that "%s" below does not stop early. */
      CHECK(text_is(result->text, result->text.data), cases[i].what);
      snprintf(joined, sizeof joined, "%s", result->text.data);
    }
    /* CHECK prints only the source of its condition, so the two strings are printed here first. */
    if (strcmp(joined, cases[i].expected) != 0)
      fprintf(stderr, "%s: got \"%s\", expected \"%s\"\n", cases[i].what, joined,
              cases[i].expected);
    CHECK(strcmp(joined, cases[i].expected) == 0, cases[i].what);
    kalvora_result_free(result);
  }
}

static void verdicts_answer_through_the_lab(kalvora_dns* dns) {
  struct {
    const char* domain;
    const char* address;
    int allowed;
  } cases[] = {
      {"ip4.spf.example", "192.0.2.5", 1},
      {"ip4.spf.example", "198.51.100.5", 0},
      {"someone@ip4.spf.example", "192.0.2.200", 1},
  };
  size_t i;
  for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    kalvora_result* result =
        kalvora_eval_spf(dns, cases[i].domain, strlen(cases[i].domain), cases[i].address,
                         strlen(cases[i].address), TEXT(""), TEXT(""), TEXT(""));
    CHECK(result != NULL && result->kind == KALVORA_BOOLEAN && result->boolean == cases[i].allowed,
          cases[i].address);
    kalvora_result_free(result);
  }
}

/* The loop a C host writes over an address list: all entries but the last. */
static void the_list_shape_lets_a_host_see_each_address_once(kalvora_dns* dns) {
  kalvora_result* result = kalvora_get_mxip_records(dns, TEXT("example.net"));
  size_t seen = 0;
  size_t i;
  CHECK(result != NULL && result->item_count == 3, "two addresses as three entries");
  /* Written as i + 1 < item_count because item_count - 1 would wrap to a huge number for an empty
     array. With three entries i takes 0 and 1, so the repeated last one is left out. */
  for (i = 0; result != NULL && i + 1 < result->item_count; ++i) ++seen;
  CHECK(seen == 2, "the loop sees each address once");
  kalvora_result_free(result);
}

static void counters_show_what_was_asked(kalvora_dns* dns) {
  kalvora_counters before, after;
  kalvora_result* first;
  kalvora_result* again;
  /* The checks compare differences, as earlier cases have already sent datagrams. The name asked
     must be new to this run; if the memo already held it, the first call would send nothing and
     the difference would be 0. */
  kalvora_exchange_counters(&before);
  first = kalvora_get_a_records(dns, TEXT("mail.example.com"));
  again = kalvora_get_a_records(dns, TEXT("mail.example.com"));
  kalvora_exchange_counters(&after);
  CHECK(after.datagrams_sent == before.datagrams_sent + 1,
        "one question, the repeat from the memo");
  CHECK(after.answers_accepted == before.answers_accepted + 1, "its answer accepted");
  CHECK(after.timeouts == before.timeouts && after.no_server == before.no_server,
        "nothing went wrong");
  /* Both results are released, although the second was answered from the memo: each call hands out
     a result of its own. */
  kalvora_result_free(first);
  kalvora_result_free(again);
}

/* The RFC 7208 verdict with its two header fields, from C. */
static void rfc_verdicts_answer_through_the_lab(kalvora_dns* dns) {
  kalvora_spf_verdict* verdict =
      kalvora_check_mail_from(dns, TEXT("198.51.100.1"), TEXT("a@fail.checkhost.example"),
                              TEXT("helo.checkhost.example"), TEXT("mx.example.org"));
  CHECK(verdict != NULL && verdict->result == KALVORA_SPF_FAIL, "fail from the lab");
  /* Guards the field reads below, since a failed CHECK above does not stop the function. */
  if (verdict != NULL) {
    CHECK(text_is(verdict->result_name, "fail"), "the result's name");
    CHECK(text_is(verdict->mechanism, "-all"), "the directive that decided");
    CHECK(text_is(verdict->explanation,
                  "198.51.100.1 is not one of fail.checkhost.example's senders"),
          "the domain's explanation");
    /* The 20 characters are the prefix up to and including the opening parenthesis; the wording
       after it is left open. */
    CHECK(strncmp(verdict->received_spf.data, "Received-SPF: fail (", 20) == 0, "Received-SPF");
    /* The whole field is compared, including the fold: CRLF and a tab before smtp.mailfrom, and no
       line end after the last line. */
    CHECK(text_is(verdict->authentication_results,
                  "Authentication-Results: mx.example.org; spf=fail\r\n"
                  "\tsmtp.mailfrom=a@fail.checkhost.example"),
          "Authentication-Results");
  }
  /* Released before the variable takes the next verdict, which would otherwise leak the first. */
  kalvora_spf_verdict_free(verdict);
  verdict = kalvora_check_host(dns, TEXT("2001:db8:5::1"), TEXT("pass.checkhost.example"),
                               TEXT("a@pass.checkhost.example"), TEXT("helo"));
  /* check_host is given no receiving host name, unlike check_mail_from above, and its Received-SPF
     text is expected to be empty rather than NULL. */
  CHECK(verdict != NULL && verdict->result == KALVORA_SPF_PASS && verdict->received_spf.size == 0,
        "pass for an IPv6 client, without header fields");
  kalvora_spf_verdict_free(verdict);
  CHECK(kalvora_check_host(NULL, TEXT("192.0.2.1"), TEXT("a.example"), TEXT(""), TEXT("")) == NULL,
        "no handle");
  kalvora_spf_verdict_free(NULL);
}

/* SPF, DKIM and DMARC for one message, from C. */
static void message_verdicts_answer_through_the_lab(kalvora_dns* dns) {
  /* The From domain is strict.dmarc.example but the envelope sender is at bounce.dmarc.example.
     SPF passes for the envelope domain, strict alignment wants the two names equal, and there is
     no DKIM signature to pass instead, so DMARC fails although SPF passes. */
  static const char message[] =
      "From: <a@strict.dmarc.example>\r\nSubject: x\r\n\r\nbody\r\n";
  kalvora_message_authentication* checked = kalvora_check_message(
      dns, message, sizeof message - 1, TEXT("127.0.0.20"), TEXT("b@bounce.dmarc.example"),
      TEXT("h"), TEXT("mx.example.org"));
  /* The overall result is checked first; the fields below then show that SPF itself passed and
     that alignment is what made the difference. */
  CHECK(checked != NULL && checked->dmarc == KALVORA_DMARC_FAIL, "DMARC fails: SPF is not strictly aligned");
  if (checked != NULL) {
    CHECK(checked->spf == KALVORA_SPF_PASS && text_is(checked->spf_name, "pass"), "SPF passes");
    CHECK(checked->policy == KALVORA_DMARC_POLICY_REJECT, "the domain's policy");
    CHECK(text_is(checked->from_domain, "strict.dmarc.example"), "the From domain");
    CHECK(strstr(checked->authentication_results.data, "dmarc=fail") != NULL, "the field");
  }
  kalvora_message_authentication_free(checked);
  kalvora_message_authentication_free(NULL);
}

int main(void) {
  int in_lab = getenv("KALVORA_LAB_DIR") != NULL;
  kalvora_dns* dns;
  /* Has to come before the handle is created, so that the component already finds the file without
     name servers. The final 1 replaces a value set in the caller's environment. */
  if (!in_lab) setenv("KALVORA_RESOLV_CONF", KALVORA_NO_SERVERS_RESOLV_CONF, 1);

  dns = kalvora_dns_new();
  CHECK(dns != NULL, "a new handle");
  /* Nothing below can be tested without a handle, so this is the one failure that ends the run at
     once. */
  if (dns == NULL) return 1;
  texts_cross_byte_for_byte(dns);
  unusable_calls_give_null(dns);
  written_arguments_come_back_in_the_result(dns);
  booleans_are_zero_or_one(dns);
  /* These cases expect the answers of the lab's zones and would fail anywhere else; the four above
     run in both settings. */
  if (in_lab) {
    lookups_answer_through_the_lab(dns);
    verdicts_answer_through_the_lab(dns);
    the_list_shape_lets_a_host_see_each_address_once(dns);
    counters_show_what_was_asked(dns);
    rfc_verdicts_answer_through_the_lab(dns);
    message_verdicts_answer_through_the_lab(dns);
  }
  kalvora_dns_free(dns);

  /* Tested before the skip below, so that a failure outside the lab ends with 1 and is not hidden
     behind 77. */
  if (failures > 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  if (!in_lab) {
    printf("the lab cases need tests/lab/with-lab; skipped\n");
    return 77;
  }
  return 0;
}
