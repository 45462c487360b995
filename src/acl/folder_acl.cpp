#include "acl/folder_acl.h"
