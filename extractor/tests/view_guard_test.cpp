// Views of the input on Windows and their guard. A paging fault inside the
// view abandons the scan as a read error; the scan otherwise runs as it is.
// A real fault needs a network file that fails or, under Wine, a file cut
// short from the Unix side, so the fault is raised here as Windows raises
// it, with the address that could not be read. The views of a file share
// one mapping object until end_views, which lets the file be cut again.
#include <gtest/gtest.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "view_guard.h"

namespace ixd {
namespace {

struct Probe {
    const unsigned char* view = nullptr;
    DWORD fault = 0;
    std::size_t offset = 0;
    bool finished = false;
};

// Reads the byte at the offset, or raises the fault for its address; past
// a fault that another handler resumed, it reads nothing.
void read_view(void* context) {
    Probe& probe = *static_cast<Probe*>(context);
    if (probe.fault != 0) {
        const ULONG_PTR details[3] = {0, reinterpret_cast<ULONG_PTR>(probe.view + probe.offset), 0};
        RaiseException(probe.fault, 0, 3, details);
        probe.finished = true;
        return;
    }
    probe.finished = probe.view[probe.offset] == 'v';
}

class ViewGuard : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[MAX_PATH];
        ASSERT_NE(GetTempFileNameA(".", "ixd", 0, name), 0u);
        path_ = name;
        std::FILE* file = std::fopen(name, "wb");
        ASSERT_NE(file, nullptr);
        const std::string bytes(200000, 'v');
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        file_ = _open(name, _O_RDONLY | _O_BINARY);
        ASSERT_GE(file_, 0);
        ASSERT_NE(view_granularity(), 0u);
        ASSERT_TRUE(map_view(file_, source_, 0, 100000, view_));
        guard_view(view_);
        probe_.view = view_.bytes;
    }
    void TearDown() override {
        guard_view(MappedView{});
        unmap_view(view_);
        end_views(source_);
        _close(file_);
        DeleteFileA(path_.c_str());
    }
    std::string path_;
    int file_ = -1;
    ViewSource source_;
    MappedView view_;
    Probe probe_;
};

TEST_F(ViewGuard, ViewsShareOneMappingAndEndingItLetsTheFileBeCut) {
    const std::size_t granularity = view_granularity();
    void* const mapping = source_.mapping;
    ASSERT_NE(mapping, nullptr);
    MappedView second;
    ASSERT_TRUE(map_view(file_, source_, granularity, 1000, second));
    EXPECT_EQ(source_.mapping, mapping);
    // Views lie on 2 MiB boundaries where the address space has room, as it
    // has in this small process.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(second.base) % (2 * 1024 * 1024), 0u);
    end_views(source_);
    EXPECT_EQ(source_.mapping, nullptr);
    // The views outlive what they were made from.
    EXPECT_EQ(second.bytes[999], 'v');
    EXPECT_EQ(view_.bytes[99999], 'v');
    unmap_view(second);
    unmap_view(view_);
    // Nothing of the views holds the file: another program may cut it.
    const HANDLE other =
        CreateFileA(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    LARGE_INTEGER cut;
    cut.QuadPart = 10;
    EXPECT_TRUE(SetFilePointerEx(other, cut, nullptr, FILE_BEGIN) && SetEndOfFile(other));
    CloseHandle(other);
    EXPECT_EQ(regular_file_size(file_), 10);
}

TEST_F(ViewGuard, SizesComeFromTheFile) {
    EXPECT_EQ(regular_file_size(file_), 200000);
    const std::string name = path_ + ".out";
    const int out = create_new_file(name.c_str());
    ASSERT_GE(out, 0);
    const std::string bytes(1000, 'w');
    ASSERT_EQ(write_file(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
              bytes.size());
    EXPECT_EQ(stored_size(out), 1000);
    EXPECT_EQ(regular_file_size(out), 1000);
    EXPECT_TRUE(close_file(out));
    DeleteFileA(name.c_str());
}

TEST_F(ViewGuard, RunsTheBodyThrough) {
    probe_.offset = 99999;
    EXPECT_TRUE(run_guarding_views(read_view, &probe_));
    EXPECT_TRUE(probe_.finished);
}

TEST_F(ViewGuard, AFaultInTheViewIsAReadError) {
    for (const DWORD fault : {static_cast<DWORD>(EXCEPTION_IN_PAGE_ERROR),
                              static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION)}) {
        probe_.fault = fault;
        probe_.offset = 4096;
        EXPECT_FALSE(run_guarding_views(read_view, &probe_)) << fault;
        EXPECT_FALSE(probe_.finished);
    }
    // The guard is gone afterwards, and a body that faults nowhere still runs.
    probe_.fault = 0;
    EXPECT_TRUE(run_guarding_views(read_view, &probe_));
}

// Resumes after RaiseException, which is not executed again.
LONG CALLBACK resume_in_page_error(EXCEPTION_POINTERS* pointers) {
    return pointers->ExceptionRecord->ExceptionCode == EXCEPTION_IN_PAGE_ERROR
               ? EXCEPTION_CONTINUE_EXECUTION
               : EXCEPTION_CONTINUE_SEARCH;
}

TEST_F(ViewGuard, AFaultOutsideTheViewIsLeftToOthers) {
    probe_.fault = EXCEPTION_IN_PAGE_ERROR;
    probe_.offset = 100000;  // just past the view
    void* other = AddVectoredExceptionHandler(0, resume_in_page_error);
    const bool completed = run_guarding_views(read_view, &probe_);
    RemoveVectoredExceptionHandler(other);
    EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace ixd
