#include "tests/support/host_shell.h"

#include <windows.h>

#include <string>
#include <vector>

std::string start_host_shell(const std::string& script)
{
    // Wine shows the host's / as Z:, and starts a host program named by such a path
    // itself: no cmd.exe or start.exe stands between, which could fail on their own.
    const std::wstring program = L"Z:\\bin\\sh";
    std::wstring line = L"/bin/sh \"";
    line.append(script.begin(), script.end());  // the scripts' paths are ASCII: /tmp/tarnmap-command-...
    line += L"\"";
    std::vector<wchar_t> command(line.begin(), line.end());
    command.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return "CreateProcess of Z:\\bin\\sh failed with error " + std::to_string(GetLastError());
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}
