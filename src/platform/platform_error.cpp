#include "platform/platform_error.h"
