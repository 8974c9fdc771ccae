#!/usr/bin/env bash
# check_exports.sh LIBRARY
#
# The shared library exports the public API and nothing else: every dynamic
# symbol it defines belongs to the public class, the public functions of
# namespace kalvora or the C API, and the main ones are there.
set -euo pipefail

library=$1
symbols=$(nm -D --defined-only -C "$library" | awk '{ $1 = ""; $2 = ""; sub(/^  /, ""); print }')

public='^(kalvora::DNSClass::|kalvora::exchange_counters\(\)|kalvora::resolver_facts\(\)|kalvora::set_dns_timeout_ms\(|kalvora::set_evaluation_budget\(|kalvora::evaluation_budget\(\)|kalvora::spf_result_name\(|kalvora::dkim_result_name\(|kalvora::overall_dkim_result\(|kalvora::dmarc_result_name\(|kalvora::dmarc_policy_name\(|kalvora::QuestionDeadline::|kalvora::CacheOnlyScope::|kalvora::SharedAnswerCache::|kalvora::share_answers_on_this_thread\(|kalvora::dns_timeout_setting\(\)|kalvora::is_ip_address\(|kalvora::printable_header_text(\[abi:cxx11\])?\(|kalvora::dns_class_methods\(\)|kalvora_[a-z0-9_]+$)'
leaked=$(grep -Ev "$public" <<<"$symbols" || true)
if [[ -n "$leaked" ]]; then
  echo "check_exports: $library exports more than the public API:" >&2
  echo "$leaked" >&2
  exit 1
fi
for expected in 'kalvora::DNSClass::DNSClass()' 'kalvora::DNSClass::get_a_records(' \
                'kalvora::exchange_counters()'; do
  grep -qF "$expected" <<<"$symbols" || { echo "check_exports: $expected is not exported" >&2; exit 1; }
done
echo "$(wc -l <<<"$symbols") exported symbols, all public"
