// Cost of one large message on the wire: a server list of 10 000 small
// entries serialised, compressed, encrypted, and read back the receiver's way.
// Each benchmark reports the time per message and the bytes it produced.

#include <benchmark/benchmark.h>

#include <string>

#include "DaapServerList.h"
#include "VekCrypto.h"
#include "XmlSerialize.h"

namespace {

constexpr int kServers = 10000;
const char kKey[] = "000102030405060708090a0b0c0d0e0f";

// `servers` starts out absent, so emplace() creates the list before it is filled. Names are all
// distinct, and ports run from 50000 (i = 0) to 59999 (i = 9999); with a larger kServers the
// modulo would start again at 50000.
DaapServerList MakeList() {
    DaapServerList list;
    std::vector<DaapServer>& servers = list.servers.emplace();
    servers.resize(kServers);
    for (int i = 0; i < kServers; ++i) {
        servers[i].name = "friend" + std::to_string(i) + " - laptop";
        servers[i].host = "127.0.0.1";
        servers[i].port = 50000 + static_cast<uint32_t>(i % 10000);
    }
    return list;
}

// A key selects the encrypting serialiser, null the plain one; `compressed` travels in the holder
// either way. The bytes are copied out by length, since compressed or encrypted data may contain
// zeros, and only then is the holder's array freed. Failure gives an empty string, which the
// benchmarks would report as 0 bytes.
std::string Encode(DaapServerList& list, bool compressed, const VekCrypto::Key* key) {
    VekXmlEncoded encoded{nullptr, 0, compressed};
    const bool ok = key != nullptr ? XmlEncryptAndSerialize(list, *key, encoded)
                                   : XmlSerialize(list, encoded, 0);
    std::string bytes = ok ? std::string(encoded.data, encoded.length) : std::string();
    delete[] encoded.data;
    return bytes;
}

void Report(benchmark::State& state, size_t bytes) {
    state.counters["bytes"] = static_cast<double>(bytes);
    // `bytes` is the size of one message, but SetBytesProcessed wants the total of the run: 200
    // iterations of 1000 bytes make 200000.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_Serialize(benchmark::State& state) {
    DaapServerList list = MakeList();
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = Encode(list, false, nullptr).size();
        benchmark::ClobberMemory();
    }
    Report(state, bytes);
}
BENCHMARK(BM_Serialize)->Unit(benchmark::kMillisecond);

void BM_SerializeCompressed(benchmark::State& state) {
    DaapServerList list = MakeList();
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = Encode(list, true, nullptr).size();
        benchmark::ClobberMemory();
    }
    Report(state, bytes);
}
BENCHMARK(BM_SerializeCompressed)->Unit(benchmark::kMillisecond);

void BM_EncryptAndSerialize(benchmark::State& state) {
    DaapServerList list = MakeList();
    // Built outside the loop, so key set-up is not timed. Only the key differs from
    // BM_SerializeCompressed, so the gap between the two is roughly what encryption adds.
    const VekCrypto::Key key(kKey);
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = Encode(list, true, &key).size();
        benchmark::ClobberMemory();
    }
    Report(state, bytes);
}
BENCHMARK(BM_EncryptAndSerialize)->Unit(benchmark::kMillisecond);

// The receiver: decrypt, inflate and read into a new record.
void BM_DecryptAndDeserialize(benchmark::State& state) {
    DaapServerList list = MakeList();
    const VekCrypto::Key key(kKey);
    const std::string ciphertext = Encode(list, true, &key);
    for (auto _ : state) {
        unsigned char* plain = nullptr;
        unsigned int length = 0;
        if (!key.PadDecrypt(reinterpret_cast<const unsigned char*>(ciphertext.data()),
                            static_cast<unsigned int>(ciphertext.size()), &plain, &length)) {
            state.SkipWithError("decryption failed");
            break;
        }
        DaapServerList* read = nullptr;
        const bool ok =
            XmlAllocateAndDeserialize(reinterpret_cast<const char*>(plain), length, &read, 0);
        // The record has been read by now, so the decrypted array can go before the checks,
        // leaving each exit below only `read` to free.
        delete[] plain;
        // The order matters: `read` is followed only after `ok`, and the size is taken only once
        // the list is known to be present.
        if (!ok || !read->servers || read->servers->size() != kServers) {
            delete read;
            state.SkipWithError("reading failed");
            break;
        }
        delete read;
    }
    // Counted in encrypted, compressed bytes, whereas BM_Deserialize counts plain text, so compare
    // the two by time rather than by bytes per second.
    Report(state, ciphertext.size());
}
BENCHMARK(BM_DecryptAndDeserialize)->Unit(benchmark::kMillisecond);

// Reading the text form alone, for comparison with the receiver's whole path.
void BM_Deserialize(benchmark::State& state) {
    DaapServerList list = MakeList();
    const std::string text = Encode(list, false, nullptr);
    for (auto _ : state) {
        DaapServerList* read = nullptr;
        if (!XmlAllocateAndDeserialize(text.data(), text.size(), &read, 0)) {
            state.SkipWithError("reading failed");
            break;
        }
        delete read;
    }
    Report(state, text.size());
}
BENCHMARK(BM_Deserialize)->Unit(benchmark::kMillisecond);

}  // namespace
