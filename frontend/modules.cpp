/*
 * Loads a module from the first place that has both the file and the entry symbol, and returns the
 * symbol's address. The module stays open, as the address points into it.
 */
#include "frontend/modules.h"

#include <dlfcn.h>
#include <unistd.h>

#include <vector>

namespace frontend {

void* ModuleEntry(const std::string& file, const char* entry, std::string& why) {
    std::vector<std::string> places;
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        // readlink writes no terminating zero, so the length comes from n.
        std::string path(exe, size_t(n));
        const std::string dir = path.substr(0, path.rfind('/') + 1);
        places.push_back(dir + file);
        places.push_back(dir + "../" + BRANTEL_MODULE_SUBDIR + "/" + file);
    }
    places.push_back(std::string(BRANTEL_MODULE_DIR) + "/" + file);
    why = file + " is not beside brantel or in " BRANTEL_MODULE_DIR;
    for (const std::string& place : places) {
        void* module = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            // A file that is absent leaves the earlier message standing; one that exists but fails
            // to load gives the loader's reason.
            if (::access(place.c_str(), F_OK) == 0) why = ::dlerror();
            continue;
        }
        if (void* found = ::dlsym(module, entry)) return found;
        why = place + " is not BRANTEL's " + file;
    }
    return nullptr;
}

}  // namespace frontend
