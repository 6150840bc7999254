#include "app/utils/config/config.h"
#include "app/utils/config/datadir.h"
#include "platform/notifier.h"

// Kept apart from the data-directory code: only programs that show notices need a notifier linked.
namespace utils {

void NotifyDesktop(const std::string& title, const std::string& message) {
    if (GetConfig()->NotifyUploadDone) platform::Notifier::Show(title, message);
}

}  // namespace utils
