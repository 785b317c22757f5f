// Runs the fuzz entry point over the stored corpus, over a fixed budget of
// inputs mutated from it, and over datagrams with correct checksums (which
// random bytes would almost never have), so CI keeps every input that ever
// mattered clean under the sanitizers.

#include "FuzzInputs.h"
#include "ZdpUdpPacket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void runOne(const std::string& input) {
    // An exact-size copy, so a read past the end is caught by the sanitizer.
    const std::vector<uint8_t> exact(input.begin(), input.end());
    LLVMFuzzerTestOneInput(exact.data(), exact.size());
}

std::vector<std::string> corpus() { return LoadFuzzCorpus("Shared/ZdpProtocol/tests/corpus"); }

// The header bytes that matter: the signature, versions, kinds, flags, and
// the zero byte that ends a payload text.
const std::string kInteresting("\xCE\x01\x02\x04\x08\x0A\x0B\x10\x11\x20\x03\xFF\x00\x05\x94\x95",
                               16);

TEST(ZdpFuzzRegression, CorpusRunsClean) {
    const std::vector<std::string> inputs = corpus();
    ASSERT_GE(inputs.size(), 8u);
    for (const std::string& input : inputs)
        runOne(input);
}

TEST(ZdpFuzzRegression, MutatedInputsRunClean) {
    const std::vector<std::string> seeds = corpus();
    ASSERT_FALSE(seeds.empty());
    std::mt19937 rng(0x2D9B);
    for (int round = 0; round < 20000; ++round) {
        std::string input = seeds[rng() % seeds.size()];
        for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits)
            MutateFuzzInput(input, seeds, kInteresting, rng);
        runOne(input);
    }
}

TEST(ZdpFuzzRegression, RandomValidDatagramsRunClean) {
    std::mt19937 rng(0x2D9C);
    for (int round = 0; round < 3000; ++round) {
        ZdpUdpPacket packet;
        std::string payload(rng() % (ZDP_MAX_PAYLOAD_SIZE + 1), '\0');
        for (char& c : payload)
            c = static_cast<char>(rng());
        packet.Initialize(1 + static_cast<int>(rng() % 2), static_cast<int>(rng() % 256),
                          payload.data(), static_cast<int>(payload.size()));
        packet.SetPacketNumber(static_cast<int>(rng() % 1024));
        packet.SetStreamId(static_cast<int>(rng() % 256));
        packet.SetFlags(static_cast<int>(rng() % 16));
        packet.SetChecksum();
        std::string datagram(reinterpret_cast<const char*>(packet.GetDatagram()),
                             packet.GetDatagramSize());
        // Now and then a cut or extended datagram, as the wire may bring.
        if (round % 7 == 0)
            datagram.resize(rng() % (datagram.size() + 1));
        else if (round % 11 == 0)
            datagram.append(rng() % 64, 'x');
        runOne(datagram);
    }
}

}  // namespace
