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

// The input in memory, viewed in place or read as from a pipe.
class MemoryInput final : public ixd::InputDevice {
  public:
    MemoryInput(const std::string& input, std::size_t stride) : input_(input), stride_(stride) {}

    std::int64_t regular_size() override {
        return stride_ != 0 ? static_cast<std::int64_t>(input_.size()) : -1;
    }
    std::size_t view_stride() override { return stride_; }
    const unsigned char* map_view(std::int64_t offset, std::size_t) override {
        return reinterpret_cast<const unsigned char*>(input_.data()) + offset;
    }
    void release_view() override {}
    bool seek(std::int64_t offset) override {
        position_ = static_cast<std::size_t>(offset);
        return true;
    }
    std::int64_t read(unsigned char* buffer, std::size_t capacity) override {
        const std::size_t n = std::min(capacity, input_.size() - position_);
        std::memcpy(buffer, input_.data() + position_, n);
        position_ += n;
        return static_cast<std::int64_t>(n);
    }
    bool run_guarded(void (*body)(void*), void* context) override {
        body(context);
        return true;
    }

  private:
    const std::string& input_;
    std::size_t stride_;
    std::size_t position_ = 0;
};

// Image bytes counted, not stored.
struct NullImages final : ixd::ImageFiles {
    bool create_image(const char*) override { return true; }
    std::size_t write_image(const unsigned char* bytes, std::size_t count) override {
        benchmark::DoNotOptimize(bytes);
        written += count;
        return count;
    }
    bool trim_image(std::int64_t) override { return true; }
    bool close_image() override { return true; }
    std::int64_t write_piece_size() const override { return 256 * 1024; }
    std::size_t written = 0;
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
// byte that may begin a keyword while armed (about one in fifty), and at
// every slash while idle.
const std::string& text_only() {
    static const std::string text = [] {
        std::mt19937 random(2);
        return random_bytes(random, 64u << 20);
    }();
    return text;
}

// The same with a /DCTDecode at its start, so that the whole of it is
// scanned armed.
const std::string& armed_text() {
    static const std::string text = "/DCTDecode " + text_only();
    return text;
}

// Views of 8 MiB, as the program maps a file, or reads of the block size, as
// it reads a pipe.
void scan(benchmark::State& bench, const std::string& input) {
    const std::size_t stride = bench.range(0) != 0 ? 8u << 20 : 0;
    SilentObserver observer;
    for (auto _ : bench) {
        ixd::ScanState state;
        MemoryInput device(input, stride);
        ixd::InputSpans spans(device);
        NullImages images;
        const ixd::ScanStatus status = ixd::extract_images(spans, images, observer, state);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(images.written);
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
void BM_ScanArmedText(benchmark::State& bench) {
    scan(bench, armed_text());
}

}  // namespace

BENCHMARK(BM_ScanImages)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanText)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanArmedText)->Arg(1)->Unit(benchmark::kMillisecond);
