// Throughput of extract_images on input held in memory, with image bytes
// counted but not stored, so that only the scanner itself is measured.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "scanner.h"

namespace {

class NullScanIo final : public ixd::ScanIo {
  public:
    explicit NullScanIo(const std::string& input) : input_(input) {}

    std::int64_t read_input(unsigned char* buffer, std::size_t capacity) override {
        const std::size_t n = std::min(capacity, input_.size() - position_);
        std::memcpy(buffer, input_.data() + position_, n);
        position_ += n;
        return static_cast<std::int64_t>(n);
    }
    bool create_image(const char*) override { return true; }
    bool write_image(const unsigned char* bytes, std::size_t count) override {
        benchmark::DoNotOptimize(bytes);
        written += count;
        return true;
    }
    bool close_image() override { return true; }

    std::size_t written = 0;

  private:
    const std::string& input_;
    std::size_t position_ = 0;
};

struct SilentObserver final : ixd::ScanObserver {
    void progress(std::int64_t, std::int64_t) override {}
    void image_finished(const char*, std::int64_t, std::int64_t) override {}
};

std::string random_bytes(std::mt19937& random, std::size_t size) {
    std::string bytes(size, '\0');
    std::uniform_int_distribution<int> byte(0, 255);
    for (char& c : bytes) {
        c = static_cast<char>(byte(random));
    }
    return bytes;
}

// About 64 MB of PDF-like input: image objects of random bytes (as dense
// as JPEG data) of 200 KB to 4 MB each, with a little text between them.
const std::string& image_pdf() {
    static const std::string pdf = [] {
        std::mt19937 random(1);
        std::uniform_int_distribution<std::size_t> size(200000, 4000000);
        std::string text = "%PDF-1.4\n";
        while (text.size() < (64u << 20)) {
            const std::string data = random_bytes(random, size(random));
            text += "5 0 obj\n<< /Type /XObject /Subtype /Image /Filter /DCTDecode /Length " +
                    std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
        }
        return text + "trailer\n%%EOF\n";
    }();
    return pdf;
}

// 64 MB of random bytes outside any image: the scanner stops at every
// byte that may begin a keyword (about one in fifty).
const std::string& text_only() {
    static const std::string text = [] {
        std::mt19937 random(2);
        return random_bytes(random, 64u << 20);
    }();
    return text;
}

void scan(benchmark::State& bench, const std::string& input) {
    SilentObserver observer;
    for (auto _ : bench) {
        ixd::ScanState state;
        NullScanIo io(input);
        const ixd::ScanStatus status = ixd::extract_images(io, observer, state);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(io.written);
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) *
                            static_cast<std::int64_t>(input.size()));
}

void BM_ScanImages(benchmark::State& bench) {
    scan(bench, image_pdf());
}
void BM_ScanText(benchmark::State& bench) {
    scan(bench, text_only());
}

}  // namespace

BENCHMARK(BM_ScanImages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanText)->Unit(benchmark::kMillisecond);
