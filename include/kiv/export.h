// The one export macro: the shared library exports its public interface only.
#ifndef KIV_EXPORT_H
// Marks a declaration as part of the shared library's interface.
#define KIV_EXPORT_H

#define KIV_EXPORT __attribute__((visibility("default")))

#endif
