// Cost of the largest message a friend usually gets, and then some: a
// catalogue delta of 10 000 songs and photos written, compressed, encrypted
// with the session key, then decrypted, inflated and read back the
// receiver's way. Each benchmark reports the time per delta and its bytes.
// The compress-and-encrypt step is also set beside its anchor: zlib at level
// 6 and AES-128-CBC straight from the libraries, on the same document bytes.

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <zlib.h>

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

// The document of the sample delta, as every send writes it.
const std::string& SampleDocument() {
    static const std::string document = [] {
        XFileSetDelta delta = xmltest::SampleDelta(8000, 2000);
        std::string text;
        VekXmlWriteDocument(delta, delta.getName(), text, 0);
        return text;
    }();
    return document;
}

// The project's compress and encrypt of the document bytes.
void BM_DeltaCompressEncrypt(benchmark::State& state) {
    const VekCrypto::Key key(kKey);
    size_t bytes = 0;
    for (auto _ : state) {
        std::string document = SampleDocument();
        std::string compressed;
        VekXmlEncoded encoded{nullptr, 0, true};
        if (!VekXmlEncodeDocument(document, true, compressed) ||
            !VekXmlEncryptIntoHolder(compressed, key, encoded)) {
            state.SkipWithError("compress or encrypt failed");
            break;
        }
        bytes = encoded.length;
        delete[] encoded.data;
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DeltaCompressEncrypt)->Unit(benchmark::kMillisecond);

// The anchor: the same bytes through zlib level 6 and AES-128-CBC directly.
void BM_AnchorZlib6Aes128(benchmark::State& state) {
    const unsigned char key[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const unsigned char iv[16] = {};
    size_t bytes = 0;
    for (auto _ : state) {
        std::string document = SampleDocument();
        uLongf compressedSize = compressBound(document.size());
        // Left unfilled, as the project's buffers are.
        std::unique_ptr<unsigned char[]> compressed(new unsigned char[compressedSize]);
        if (compress2(compressed.get(), &compressedSize,
                      reinterpret_cast<const Bytef*>(document.data()), document.size(),
                      6) != Z_OK) {
            state.SkipWithError("zlib failed");
            break;
        }
        std::unique_ptr<unsigned char[]> cipher(new unsigned char[compressedSize + 16]);
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        int out = 0, last = 0;
        const bool ok = EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr, key, iv) == 1 &&
                        EVP_EncryptUpdate(context, cipher.get(), &out, compressed.get(),
                                          static_cast<int>(compressedSize)) == 1 &&
                        EVP_EncryptFinal_ex(context, cipher.get() + out, &last) == 1;
        EVP_CIPHER_CTX_free(context);
        if (!ok) {
            state.SkipWithError("AES failed");
            break;
        }
        bytes = static_cast<size_t>(out + last);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_AnchorZlib6Aes128)->Unit(benchmark::kMillisecond);

}  // namespace
