// Benchmarks of the header patterns, beside Python's re on the same bytes.
//
//   header/<method>/realistic_8KB   one delivered message's header: a chain
//                                   of Received hops, DKIM and ARC
//                                   signatures, authentication results
//   header/<method>/header_1MB      the same kinds of fields up to 1 MB
//   header/<method>/letters_<size>  10 KB, 100 KB and 1 MB of letters
//                                   without an "@": a backtracking engine
//                                   tries the mail pattern's local part
//                                   from every letter, in quadratic time
//   python_re/<pattern>/<input>     bench/header_re_peer.py timing the same
//                                   pattern on the same header section,
//                                   checked to find as many matches; a
//                                   run stopped after
//                                   python_time_limit_seconds shows that
//                                   limit and says so in its label
//
// <method> is return_IP_array (the address pattern) or return_mail_array
// (the mail pattern). Throughput is in bytes_per_second.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "headers/header_fields.h"
#include "headers/header_patterns.h"
#include "kalvora/dns_class.h"

namespace {

using kalvora::headers::HeaderPattern;

constexpr int python_time_limit_seconds = 180;
constexpr double python_budget_seconds = 1.0;

std::string base64_text(std::mt19937& random, std::size_t length) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text(length, 'A');
  for (char& c : text) c = digits[random() % 64];
  return text;
}

// A signature value folded into lines of 76 characters, as signers write it.
std::string folded(const std::string& value) {
  std::string lines;
  for (std::size_t i = 0; i < value.size(); i += 76) lines += "\r\n\t" + value.substr(i, 76);
  return lines;
}

// One message's trip through a provider: its relay, the provider's internal
// hops, and the provider's authentication results and seal.
std::string hop(std::mt19937& random, unsigned k) {
  const std::string n = std::to_string(k);
  const std::string instance = std::to_string(k % 5 + 1);
  const std::string relay = "198.51.100." + std::to_string(k % 250 + 1);
  std::string fields;
  fields += "Received: from mail-" + n + ".out.example.net (mail-" + n + ".out.example.net [";
  fields += relay + "])\r\n";
  fields += "\t(using TLSv1.3 with cipher TLS_AES_256_GCM_SHA384 (256/256 bits))\r\n";
  fields += "\tby mx" + std::to_string(k % 3) + ".corp.example.com (Postfix) with ESMTPS id 4Wf2Q";
  fields += base64_text(random, 8) + "\r\n";
  fields += "\tfor <sales@corp.example.com>; Tue, 4 Jun 2024 09:14:";
  fields += std::to_string(10 + k % 50) + " +0200 (CEST)\r\n";
  fields += "Received: by 2002:a05:6402:1d4f:b0:57a:2e1c:1f0 with SMTP id dh15csp" + n + ";\r\n";
  fields += "\tTue, 4 Jun 2024 00:14:02 -0700 (PDT)\r\n";
  fields += "Received: from webmail.example.net (unknown [10.40." + std::to_string(k % 200);
  fields += ".17])\r\n";
  fields += "\tby mail-" + n + ".out.example.net (Postfix) with ESMTPA id 8A1C2E00" + n + "\r\n";
  fields += "ARC-Authentication-Results: i=" + instance + "; mx.example.net;\r\n";
  fields += "\tdkim=pass header.i=@example.org header.s=s1 header.b=" + base64_text(random, 8);
  fields += ";\r\n\tspf=pass (example.net: domain of anna.berg@mail.example.net designates ";
  fields += relay + " as permitted sender)\r\n";
  fields += "\tsmtp.mailfrom=anna.berg@mail.example.net; dmarc=pass (p=NONE sp=NONE dis=NONE)";
  fields += " header.from=example.net\r\n";
  fields += "ARC-Seal: i=" + instance + "; a=rsa-sha256; t=1717485241; cv=none; d=example.net;";
  fields += " s=arc-2024;\r\n\tb=" + folded(base64_text(random, 344)) + "\r\n";
  return fields;
}

std::string realistic_header(std::size_t size) {
  std::mt19937 random(1717485241);
  std::string header =
      "Return-Path: <anna.berg@mail.example.net>\r\n"
      "Delivered-To: sales@corp.example.com\r\n"
      "Received: from mx1.corp.example.com (localhost [127.0.0.1])\r\n"
      "\tby mx1.corp.example.com (Postfix) with ESMTP id 4Wf2Q70Z3Kz9sVd\r\n"
      "\tfor <sales@corp.example.com>; Tue, 4 Jun 2024 09:14:03 +0200 (CEST)\r\n"
      "Authentication-Results: mx1.corp.example.com; dkim=pass (2048-bit key)\r\n"
      "\theader.d=example.net header.i=@example.net header.b=\"Qm9ndXMg\"\r\n"
      "Received-SPF: Pass (mailfrom) identity=mailfrom; client-ip=198.51.100.42;\r\n"
      "\thelo=out-12.smtp.example.net; envelope-from=anna.berg@mail.example.net;\r\n"
      "\treceiver=<UNKNOWN>\r\n"
      "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.net; s=s2024;\r\n"
      "\tt=1717485241; bh=2jUSOH9NhtVGCQWNr9BrIAPreKQjO6Sn7XIkfJVOzv8=;\r\n"
      "\th=Date:From:To:Subject:Message-ID:List-Id:List-Unsubscribe;\r\n"
      "\tb=" +
      folded(base64_text(random, 344)) + "\r\n";
  const std::string closing =
      "Date: Tue, 4 Jun 2024 09:14:00 +0200\r\n"
      "From: Anna Berg <anna.berg@mail.example.net>\r\n"
      "To: Sales <sales@corp.example.com>, \"Jo Doe\" <jo.doe@corp.example.com>\r\n"
      "Cc: orders@example.info\r\n"
      "Subject: Quote request 2024-118 for release 4.2.0.1\r\n"
      "Message-ID: <20240604071400.GA1204@webmail.example.net>\r\n"
      "List-Id: Orders <orders.lists.example.org>\r\n"
      "List-Unsubscribe: <mailto:orders-unsubscribe@lists.example.org?subject=unsubscribe>,\r\n"
      "\t<https://lists.example.org/unsubscribe/orders>\r\n"
      "X-Spam-Status: No, score=-0.1 required=5.0 tests=DKIM_SIGNED,DKIM_VALID,SPF_PASS\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n";
  // Whole lines only, as many as fit before the closing fields and the
  // empty line.
  const std::size_t room = size - closing.size() - 2;
  for (unsigned k = 1; header.size() < room; ++k) {
    const std::string next = hop(random, k);
    for (std::size_t line = 0; line < next.size();) {
      const std::size_t end = next.find("\r\n", line) + 2;
      if (header.size() + (end - line) > room) return header + closing + "\r\n";
      header.append(next, line, end - line);
      line = end;
    }
  }
  return header + closing + "\r\n";
}

std::string letters(std::size_t size) {
  std::string run(size, 'a');
  for (std::size_t i = 0; i < size; ++i) run[i] = static_cast<char>('a' + i % 26);
  return run;
}

struct Input {
  std::string label;
  std::string text;
};

std::vector<Input> inputs() {
  return {{"realistic_8KB", realistic_header(8 << 10)},
          {"header_1MB", realistic_header(1 << 20)},
          {"letters_10KB", letters(10 << 10)},
          {"letters_100KB", letters(100 << 10)},
          {"letters_1MB", letters(1 << 20)}};
}

std::size_t match_count(const kalvora::Variant& matches) {
  if (!matches.is_array()) return 0;
  const auto& elements = matches.as_array();
  return elements.size() == 1 && elements[0].empty() ? 0 : elements.size();
}

kalvora::Variant component_matches(kalvora::DNSClass& dns, HeaderPattern pattern,
                                   const std::string& text) {
  return pattern == HeaderPattern::address ? dns.return_IP_array(text)
                                           : dns.return_mail_array(text);
}

void component(benchmark::State& state, HeaderPattern pattern, const std::string& text) {
  kalvora::DNSClass dns;
  for (auto _ : state) {
    kalvora::Variant matches = component_matches(dns, pattern, text);
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] =
      static_cast<double>(match_count(component_matches(dns, pattern, text)));
  state.counters["input_bytes"] = static_cast<double>(text.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

// The peer's files live in a private folder for the life of the program.
class PeerFiles {
 public:
  PeerFiles() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kalvora-header-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
  }
  ~PeerFiles() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  PeerFiles(const PeerFiles&) = delete;
  PeerFiles& operator=(const PeerFiles&) = delete;

  /// Writes `bytes` under `name` and returns the path, or "" on failure.
  std::string write(const std::string& name, std::string_view bytes) {
    if (folder_.empty()) return "";
    std::filesystem::path path = folder_ / name;
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out ? path.string() : "";
  }

 private:
  std::filesystem::path folder_;
};

PeerFiles& peer_files() {
  static PeerFiles files;
  return files;
}

std::string peer_script() {
  return (std::filesystem::path(__FILE__).parent_path() / "header_re_peer.py").string();
}

// Single quotes around a path made by this program (no quote inside).
std::string quoted(const std::string& path) { return "'" + path + "'"; }

void python_re(benchmark::State& state, HeaderPattern pattern, const std::string& label,
               const std::string& text) {
  const std::string pattern_name = pattern == HeaderPattern::address ? "address" : "mail";
  const std::string_view section = kalvora::headers::header_section(text);
  const std::string pattern_path =
      peer_files().write(pattern_name + ".pattern", kalvora::headers::pattern_text(pattern));
  const std::string input_path = peer_files().write(label + ".input", section);
  if (pattern_path.empty() || input_path.empty()) {
    state.SkipWithError("cannot write the peer's input files");
    return;
  }
  const std::string command = "timeout " + std::to_string(python_time_limit_seconds) + " python3 " +
                              quoted(peer_script()) + " " + quoted(pattern_path) + " " +
                              quoted(input_path) + " " + std::to_string(python_budget_seconds);
  kalvora::DNSClass dns;
  const std::size_t expected = match_count(component_matches(dns, pattern, text));
  for (auto _ : state) {
    FILE* peer = popen(command.c_str(), "r");
    double seconds = 0;
    std::size_t matches = 0;
    const bool read = peer != nullptr && std::fscanf(peer, "%lf %zu", &seconds, &matches) == 2;
    const int status = peer == nullptr ? -1 : pclose(peer);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 124) {
      // Stopped by timeout(1): the limit is a lower bound of the time.
      state.SetIterationTime(python_time_limit_seconds);
      state.SetLabel("stopped at the time limit; one search takes longer");
      continue;
    }
    if (!read || status != 0) {
      state.SkipWithError("python3 or bench/header_re_peer.py failed");
      return;
    }
    if (matches != expected) {
      state.SkipWithError(("Python's re found " + std::to_string(matches) + " matches, RE2 " +
                           std::to_string(expected))
                              .c_str());
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["matches"] = static_cast<double>(expected);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(section.size()));
}

// Registered before main() runs, beside the benchmarks of kalvora_bench.cpp.
const bool registered = [] {
  for (const Input& input : inputs()) {
    for (HeaderPattern pattern : {HeaderPattern::address, HeaderPattern::mail}) {
      const std::string method =
          pattern == HeaderPattern::address ? "return_IP_array" : "return_mail_array";
      const std::string peer = pattern == HeaderPattern::address ? "address" : "mail";
      benchmark::RegisterBenchmark(("header/" + method + "/" + input.label).c_str(), component,
                                   pattern, input.text)
          ->Unit(benchmark::kMicrosecond);
      // One run of the peer measures many searches and reports their median.
      benchmark::RegisterBenchmark(("python_re/" + peer + "/" + input.label).c_str(), python_re,
                                   pattern, input.label, input.text)
          ->UseManualTime()
          ->Iterations(1)
          ->Repetitions(1)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  return true;
}();

}  // namespace
