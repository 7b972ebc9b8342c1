#include "KeltiffnTestSupport.h"
