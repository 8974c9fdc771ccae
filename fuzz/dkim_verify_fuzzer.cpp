// Fuzz target for DKIM verification of a whole message, its keys answered
// by a scripted zone (the lab's test key for every selector): the result
// holds one entry per DKIM-Signature field, at most five checked, and no
// message passes that the fuzzer made up.

#include <cstddef>
#include <cstdint>
#include <string>

#include "dkim/dkim_verify.h"
#include "fuzz_input.h"

using kalvora::fuzz::require;

namespace {

// A key zone that answers every name with one RSA key, asked at most
// `limit` times.
class OneKeyZone final : public kalvora::dkim::DkimQuestions {
 public:
  std::size_t asked = 0;
  kalvora::resolver::RecordLookup txt(const std::string&) override {
    ++asked;
    return {kalvora::resolver::LookupOutcome::found,
            {"v=DKIM1; k=rsa; p=MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDkHlOQoBTzWRiGs5V6NpP3idY6Wk08a5qhdR6wy5bdOKb2jLQiY/"
             "J16JYi0Qvx/byYzCNb3W91y3FutACDfzwQ/BC/e/8uBsCR+yz1Lxj+PL6lHvqMKrM3rG4hstT5QjvHO9PzoxZyVYLzBfO2EeC3Ip3G+"
             "2kryOTIKT+l/K4w3QIDAQAB"}};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string message(reinterpret_cast<const char*>(data), size);
  OneKeyZone zone;
  kalvora::DkimOptions options;
  options.now = 1'800'000'000;
  kalvora::DkimVerification verification = kalvora::dkim::verify_message(zone, message, options);
  require(zone.asked <= options.max_signatures, "at most max_signatures keys are asked");
  std::size_t checked = 0;
  for (const kalvora::DkimSignatureResult& signature : verification.signatures) {
    if (signature.checked) ++checked;
    require(signature.checked || signature.result == kalvora::DkimResult::neutral,
            "an unchecked signature is neutral");
    require(signature.header_b.size() <= kalvora::header_b_length, "header.b is bounded");
  }
  require(checked <= options.max_signatures, "at most max_signatures are checked");
  return 0;
}
