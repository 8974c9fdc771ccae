/* opendkim_peer: OpenDKIM's library (libopendkim) as a peer of the DKIM
   agreement corpus and benchmark.

     opendkim_peer verify KEYFILE FILE...
       prints "FILE RESULT" per message, RESULT one of pass, fail, none,
       permerror, temperror; the keys come from KEYFILE (lines
       "selector._domainkey.domain record"), so no DNS is asked.
     opendkim_peer sign KEYFILE-PEM SELECTOR DOMAIN C-HEADER C-BODY ALGORITHM L OVERSIGN
       reads a message on standard input and writes it signed: C-HEADER and
       C-BODY are simple or relaxed, ALGORITHM rsa-sha256 or ed25519-sha256,
       L 1 for an l= tag, OVERSIGN 1 to sign From and Subject once more.
     opendkim_peer time KEYFILE ROUNDS FILE...
       verifies every message ROUNDS times and prints the microseconds per
       message verification.

   Messages are files with CRLF line ends. */

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <opendkim/dkim.h>

#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static unsigned char *read_all(FILE *in, size_t *size) {
  size_t capacity = 1 << 16, used = 0;
  unsigned char *data = malloc(capacity);
  size_t got;
  while (data != NULL && (got = fread(data + used, 1, capacity - used, in)) > 0) {
    used += got;
    if (used == capacity) {
      capacity *= 2;
      data = realloc(data, capacity);
    }
  }
  *size = used;
  return data;
}

/* Feeds the message's header fields and body to a DKIM handle. */
static DKIM_STAT feed(DKIM *dkim, unsigned char *message, size_t size) {
  size_t position = 0;
  DKIM_STAT status = DKIM_STAT_OK;
  while (position < size) {
    if (size - position >= 2 && message[position] == '\r' && message[position + 1] == '\n') {
      position += 2;
      break;
    }
    size_t end = position;
    for (;;) {
      unsigned char *crlf = memmem(message + end, size - end, "\r\n", 2);
      if (crlf == NULL) {
        end = size;
        break;
      }
      end = (size_t)(crlf - message);
      if (end + 2 < size && (message[end + 2] == ' ' || message[end + 2] == '\t')) {
        end += 2;
        continue;
      }
      break;
    }
    status = dkim_header(dkim, message + position, end - position);
    if (status != DKIM_STAT_OK) return status;
    position = end + 2;
  }
  status = dkim_eoh(dkim);
  if (status != DKIM_STAT_OK) return status;
  if (position < size) status = dkim_body(dkim, message + position, size - position);
  return status;
}

static const char *result_of(DKIM_STAT status) {
  switch (status) {
    case DKIM_STAT_OK: return "pass";
    case DKIM_STAT_BADSIG: return "fail";
    case DKIM_STAT_NOSIG: return "none";
    case DKIM_STAT_KEYFAIL: return "temperror";
    default: return "permerror";
  }
}

static DKIM_LIB *library(const char *keyfile) {
  DKIM_LIB *lib = dkim_init(NULL, NULL);
  dkim_query_t method = DKIM_QUERY_FILE;
  dkim_options(lib, DKIM_OP_SETOPT, DKIM_OPTS_QUERYMETHOD, &method, sizeof method);
  dkim_options(lib, DKIM_OP_SETOPT, DKIM_OPTS_QUERYINFO, (void *)keyfile, strlen(keyfile));
  return lib;
}

static const char *verify_one(DKIM_LIB *lib, unsigned char *message, size_t size) {
  DKIM_STAT status;
  DKIM *dkim = dkim_verify(lib, (const unsigned char *)"peer", NULL, &status);
  if (dkim == NULL) return "permerror";
  status = feed(dkim, message, size);
  if (status == DKIM_STAT_OK) {
    _Bool testkey = false;
    status = dkim_eom(dkim, &testkey);
  }
  dkim_free(dkim);
  return result_of(status);
}

static int verify(const char *keyfile, int count, char **files) {
  DKIM_LIB *lib = library(keyfile);
  for (int i = 0; i < count; ++i) {
    FILE *in = fopen(files[i], "rb");
    if (in == NULL) {
      perror(files[i]);
      return 1;
    }
    size_t size;
    unsigned char *message = read_all(in, &size);
    fclose(in);
    printf("%s %s\n", files[i], verify_one(lib, message, size));
    free(message);
  }
  dkim_close(lib);
  return 0;
}

static int time_verification(const char *keyfile, int rounds, int count, char **files) {
  DKIM_LIB *lib = library(keyfile);
  unsigned char **messages = calloc((size_t)count, sizeof *messages);
  size_t *sizes = calloc((size_t)count, sizeof *sizes);
  for (int i = 0; i < count; ++i) {
    FILE *in = fopen(files[i], "rb");
    if (in == NULL) return 1;
    messages[i] = read_all(in, &sizes[i]);
    fclose(in);
  }
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < count; ++i) verify_one(lib, messages[i], sizes[i]);
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  double micros = (double)(end.tv_sec - start.tv_sec) * 1e6 + (double)(end.tv_nsec - start.tv_nsec) / 1e3;
  printf("%.1f\n", micros / ((double)rounds * count));
  dkim_close(lib);
  return 0;
}

static int sign(char **args) {
  FILE *keyfile = fopen(args[0], "rb");
  if (keyfile == NULL) {
    perror(args[0]);
    return 1;
  }
  size_t key_size;
  unsigned char *key = read_all(keyfile, &key_size);
  fclose(keyfile);
  key = realloc(key, key_size + 1);
  key[key_size] = '\0';
  dkim_canon_t header_canon = strcmp(args[3], "relaxed") == 0 ? DKIM_CANON_RELAXED : DKIM_CANON_SIMPLE;
  dkim_canon_t body_canon = strcmp(args[4], "relaxed") == 0 ? DKIM_CANON_RELAXED : DKIM_CANON_SIMPLE;
  dkim_alg_t algorithm = strcmp(args[5], "ed25519-sha256") == 0 ? DKIM_SIGN_ED25519SHA256 : DKIM_SIGN_RSASHA256;
  DKIM_LIB *lib = dkim_init(NULL, NULL);
  if (strcmp(args[6], "1") == 0) {
    unsigned int flags = DKIM_LIBFLAGS_SIGNLEN;
    dkim_options(lib, DKIM_OP_SETOPT, DKIM_OPTS_FLAGS, &flags, sizeof flags);
  }
  const char *signed_fields[] = {"from", "to", "subject", "date", "message-id", "reply-to", "cc", NULL};
  dkim_options(lib, DKIM_OP_SETOPT, DKIM_OPTS_SIGNHDRS, signed_fields, sizeof signed_fields);
  if (strcmp(args[7], "1") == 0) {
    const char *oversigned[] = {"from", "subject", NULL};
    dkim_options(lib, DKIM_OP_SETOPT, DKIM_OPTS_OVERSIGNHDRS, oversigned, sizeof oversigned);
  }
  DKIM_STAT status;
  DKIM *dkim = dkim_sign(lib, (const unsigned char *)"peer", NULL, key, (const unsigned char *)args[1],
                         (const unsigned char *)args[2], header_canon, body_canon, algorithm,
                         -1, &status);
  if (dkim == NULL) {
    fprintf(stderr, "dkim_sign: %s\n", dkim_getresultstr(status));
    return 1;
  }
  size_t size;
  unsigned char *message = read_all(stdin, &size);
  status = feed(dkim, message, size);
  if (status == DKIM_STAT_OK) status = dkim_eom(dkim, NULL);
  unsigned char header[8192];
  if (status != DKIM_STAT_OK ||
      dkim_getsighdr(dkim, header, sizeof header, strlen(DKIM_SIGNHEADER) + 2) != DKIM_STAT_OK) {
    fprintf(stderr, "signing failed: %s (%s)\n", dkim_getresultstr(status), dkim_geterror(dkim));
    return 1;
  }
  /* The message's lines end in CRLF: a fold of a bare LF gets its CR. */
  printf("%s: ", DKIM_SIGNHEADER);
  for (unsigned char *c = header; *c != '\0'; ++c) {
    if (*c == '\n' && (c == header || c[-1] != '\r')) putchar('\r');
    putchar(*c);
  }
  printf("\r\n");
  fwrite(message, 1, size, stdout);
  dkim_free(dkim);
  dkim_close(lib);
  return 0;
}

int main(int argc, char **argv) {
  if (argc >= 3 && strcmp(argv[1], "verify") == 0) return verify(argv[2], argc - 3, argv + 3);
  if (argc >= 4 && strcmp(argv[1], "time") == 0) {
    return time_verification(argv[2], atoi(argv[3]), argc - 4, argv + 4);
  }
  if (argc == 10 && strcmp(argv[1], "sign") == 0) return sign(argv + 2);
  fprintf(stderr, "usage: opendkim_peer verify KEYFILE FILE... | time KEYFILE ROUNDS FILE... | sign ...\n");
  return 2;
}
