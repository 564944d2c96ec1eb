#include "platform/PrivateFile.h"

#include "platform/WideText.h"

#include <windows.h>

#include <sddl.h>

bool createPrivateFile(const std::string& path) {
    // Readable and writable by the system account (which runs the service) and the
    // administrators only, not inherited from the data folder, which lets every user read.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)", SDDL_REVISION_1, &descriptor, nullptr)) {
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const HANDLE file = ::CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, &attributes,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ::LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    return ::CloseHandle(file) != 0;
}
