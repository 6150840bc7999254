#include "app/utils/config.h"
#include "app/utils/datadir.h"
#include "platform/notifier.h"

// Kept apart from the data-directory code: only programs that show notices need a notifier linked.
namespace utils {

void NotifyDesktop(const std::string& title, const std::string& message) {
    if (GetConfig()->NotifyUploadDone) platform::Notifier::Show(title, message);
}

}  // namespace utils
