#include <pthread.h>

#include "app/utils/html/stack_system.h"

namespace utils {
namespace {

struct Start {
    void (*entry)(void*);
    void* arg;
};

void* start(void* arg) {
    const auto* s = static_cast<const Start*>(arg);
    s->entry(s->arg);
    return nullptr;
}

}  // namespace

bool runOnThread(size_t stackBytes, void (*entry)(void*), void* arg) {
    Start s{entry, arg};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_t thread;
    const bool made =
        pthread_attr_setstacksize(&attr, stackBytes) == 0 && pthread_create(&thread, &attr, &start, &s) == 0;
    pthread_attr_destroy(&attr);
    if (made) pthread_join(thread, nullptr);
    return made;
}

}  // namespace utils
