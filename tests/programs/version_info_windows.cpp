// Reads the version resource of a program beside this one, as Explorer's file properties
// do, and prints its fields one a line.
//
//   version-info PROGRAM.exe

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

int wmain(int argc, const wchar_t* const argv[]) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  // A return equal to MAX_PATH means the path was cut short, so it is refused like a failure.
  if (argc != 2 || length == 0 || length == MAX_PATH) {
    std::fputs("usage: version-info PROGRAM.exe\n", stderr);
    return 1;
  }
  std::wstring path(self, length);
  // Keeps the last backslash: C:\bin\version-info.exe becomes C:\bin\, ready for the program's
  // name to be appended.
  path.erase(path.find_last_of(L'\\') + 1);
  path += argv[1];
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  std::vector<unsigned char> block(size);
  // A size of 0 means there is nothing to read, and the test stops before the second call.
  if (size == 0 || GetFileVersionInfoW(path.c_str(), 0, size, block.data()) == 0) {
    std::fputs("no version resource\n", stderr);
    return 2;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_size = 0;
  // The query yields a pointer into block, not a copy, so block must outlive every use of fixed
  // and value.
  if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size) != 0) {
    // Each 32-bit half packs two 16-bit numbers, high word first: 0x00010002 prints as 1.2.
    std::printf("FILEVERSION %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
                LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                LOWORD(fixed->dwFileVersionLS));
  }
  for (const wchar_t* name : {L"FileVersion", L"ProductVersion", L"FileDescription", L"ProductName",
                              L"LegalCopyright", L"OriginalFilename"}) {
    wchar_t* value = nullptr;
    UINT value_length = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    // A string absent from this one table is skipped without changing the exit status.
    if (VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value),
                       &value_length) != 0) {
      std::printf("%ls: %ls\n", name, value);
    }
  }
  return 0;
}
