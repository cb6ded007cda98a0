#include "platform_error.h"
