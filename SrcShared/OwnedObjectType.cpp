#include "OwnedObjectType.h"

OwnedObjectType::~OwnedObjectType() = default;
