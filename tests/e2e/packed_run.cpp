#include "e2e/packed_run.h"

#include <windows.h>

#include <sstream>

const std::string& PackedRun::operator[](const std::string& key) const {
    static const std::string missing = "(missing)";
    auto found = report.find(key);
    return found != report.end() ? found->second : missing;
}

std::wstring testProgram(const std::wstring& name) { return testBinaryDirectory() + L"\\" + name; }

PackedRun runCommandLine(const std::wstring& commandLine, const ProcessOptions& options) {
    PackedRun run;
    run.process = runProcess(commandLine, options);
    std::istringstream lines(run.process.standardOutput);
    for (std::string line; std::getline(lines, line);) {
        size_t equals = line.find('=');
        if (equals != std::string::npos) run.report.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return run;
}

PackedRun runPacked(const std::wstring& name, const std::vector<std::wstring>& arguments,
                    const ProcessOptions& options) {
    std::wstring commandLine = quoteArgument(testProgram(name));
    for (const auto& argument : arguments) commandLine += L" " + quoteArgument(argument);
    return runCommandLine(commandLine, options);
}

void useTempDirectory(ProcessOptions& options, const std::wstring& temp) {
    options.setVariables[L"TMP"] = temp;
    options.setVariables[L"TEMP"] = temp;
}

std::wstring targetDirectoryOf(const PackedRun& run) {
    std::wstring module = fromUtf8(run["module"]);
    return module.substr(0, module.rfind(L'\\'));
}

std::vector<std::wstring> leftoverTargetDirectories() {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((std::wstring(temp) + L"onefile_*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return found;
    do found.push_back(std::wstring(temp) + entry.cFileName);
    while (FindNextFileW(search, &entry));
    FindClose(search);
    return found;
}
