#pragma once

#include "app/services/clipboard/service.h"

namespace upload {
class Service;
}

namespace clipboard {

// The clipboard service's way into the upload service: the number of tasks each enqueue created.
// The upload service must outlive the clipboard service.
UploadQueue QueueFor(upload::Service& uploads);

}  // namespace clipboard
