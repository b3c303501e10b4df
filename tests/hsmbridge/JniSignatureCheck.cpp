// The bridge's declarations of the Java natives compiled together with the
// header javac derives from the Java class: a parameter or result type that
// differs from the Java method's is a conflicting declaration, so the build
// fails.
#include "JWrapperNatives.h"
#include "tollgate_sam_JWrapper.h"
