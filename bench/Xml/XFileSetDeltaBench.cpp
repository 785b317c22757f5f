// Cost of the largest message a friend usually gets, and then some: a
// catalogue delta of 10 000 songs and photos written, compressed, encrypted
// with the session key, then decrypted, inflated and read back the
// receiver's way. Each benchmark reports the time per delta and its bytes.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "VekCrypto.h"
#include "XmlMediaSamples.h"
#include "XmlSerialize.h"

namespace {

const char kKey[] = "000102030405060708090a0b0c0d0e0f";

// The owner's side: write, compress, encrypt. The ciphertext, or "" on failure.
std::string Send(XFileSetDelta& delta, const VekCrypto::Key& key) {
    VekXmlEncoded encoded{nullptr, 0, true};
    const bool ok = XmlEncryptAndSerialize(delta, key, encoded);
    std::string bytes = ok ? std::string(encoded.data, encoded.length) : std::string();
    delete[] encoded.data;
    return bytes;
}

// The receiver's side: decrypt, inflate, read. The delta, or null.
std::unique_ptr<XFileSetDelta> Receive(const std::string& ciphertext, const VekCrypto::Key& key) {
    unsigned char* plain = nullptr;
    unsigned int length = 0;
    if (!key.PadDecrypt(reinterpret_cast<const unsigned char*>(ciphertext.data()),
                        static_cast<unsigned int>(ciphertext.size()), &plain, &length))
        return nullptr;
    XFileSetDelta* delta = nullptr;
    XmlAllocateAndDeserialize(reinterpret_cast<const char*>(plain), length, &delta, 0);
    delete[] plain;
    return std::unique_ptr<XFileSetDelta>(delta);
}

bool Complete(const std::unique_ptr<XFileSetDelta>& delta) {
    return delta && delta->addedFiles && delta->addedFiles->size() == 10000;
}

void BM_DeltaRoundTrip(benchmark::State& state) {
    XFileSetDelta delta = xmltest::SampleDelta(8000, 2000);
    const VekCrypto::Key send(kKey);
    const VekCrypto::Key receive(kKey);
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string ciphertext = Send(delta, send);
        bytes = ciphertext.size();
        if (!Complete(Receive(ciphertext, receive))) {
            state.SkipWithError("the delta did not come back");
            break;
        }
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DeltaRoundTrip)->Unit(benchmark::kMillisecond);

void BM_DeltaSend(benchmark::State& state) {
    XFileSetDelta delta = xmltest::SampleDelta(8000, 2000);
    const VekCrypto::Key key(kKey);
    for (auto _ : state)
        benchmark::DoNotOptimize(Send(delta, key));
}
BENCHMARK(BM_DeltaSend)->Unit(benchmark::kMillisecond);

void BM_DeltaReceive(benchmark::State& state) {
    XFileSetDelta delta = xmltest::SampleDelta(8000, 2000);
    const VekCrypto::Key key(kKey);
    const std::string ciphertext = Send(delta, key);
    for (auto _ : state) {
        if (!Complete(Receive(ciphertext, key))) {
            state.SkipWithError("the delta did not come back");
            break;
        }
    }
}
BENCHMARK(BM_DeltaReceive)->Unit(benchmark::kMillisecond);

}  // namespace
