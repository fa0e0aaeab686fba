// Prints what Windows reads from a program's resources: the fixed file
// version, the version strings of the first translation and the application
// manifest. One "key=value" line each, then the manifest text after a
// "manifest:" line. Exit code 0 when the program has both resources.
#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

const char* const string_names[] = {"CompanyName",  "FileDescription", "FileVersion",
                                    "InternalName", "LegalCopyright",  "OriginalFilename",
                                    "ProductName",  "ProductVersion"};

// A version as FILEVERSION writes it: four 16-bit parts in two words.
void print_four_part(const char* label, DWORD high, DWORD low) {
    std::printf("%s=%u.%u.%u.%u\n", label, static_cast<unsigned>(high >> 16),
                static_cast<unsigned>(high & 0xFFFF), static_cast<unsigned>(low >> 16),
                static_cast<unsigned>(low & 0xFFFF));
}

bool print_version(const char* path) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0) {
        std::printf("no version resource\n");
        return false;
    }
    std::vector<char> data(size);
    if (!GetFileVersionInfoA(path, 0, size, data.data())) {
        std::printf("version resource unreadable\n");
        return false;
    }

    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(data.data(), "\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
        std::printf("no fixed file information\n");
        return false;
    }
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    print_four_part("fixed.FileVersion", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    print_four_part("fixed.ProductVersion", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
    std::printf("fixed.FileType=%lu\n", static_cast<unsigned long>(fixed->dwFileType));

    if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", &value, &length) ||
        length < 2 * sizeof(WORD)) {
        std::printf("no translation\n");
        return false;
    }
    const auto* translation = static_cast<const WORD*>(value);
    for (const char* name : string_names) {
        char query[128];
        std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", translation[0],
                      translation[1], name);
        if (VerQueryValueA(data.data(), query, &value, &length) && length > 0) {
            std::printf("%s=%s\n", name, static_cast<const char*>(value));
        }
    }
    return true;
}

bool print_manifest(const char* path) {
    const HMODULE module = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) {
        std::printf("cannot load %s\n", path);
        return false;
    }
    bool found = false;
    // 1 is the manifest that the loader reads for a program.
    const HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    const HGLOBAL loaded = resource != nullptr ? LoadResource(module, resource) : nullptr;
    const void* text = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (text != nullptr) {
        std::printf("manifest:\n");
        std::fwrite(text, 1, SizeofResource(module, resource), stdout);
        std::printf("\n");
        found = true;
    } else {
        std::printf("no manifest\n");
    }
    FreeLibrary(module);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: resinfo program.exe\n");
        return 2;
    }
    const bool version = print_version(argv[1]);
    const bool manifest = print_manifest(argv[1]);
    return version && manifest ? 0 : 1;
}
