/* The status codes of the module's entry points, which the host's error status holds.
 * Colour entries: PCX files store red, green, blue; bitmap colour tables store RGBQUAD. */
#ifndef MODULE_MODULE_SHARED_H
#define MODULE_MODULE_SHARED_H

#define STATUS_OK 0
#define STATUS_CANCELLED 1
#define STATUS_NO_DIALOG 2
#define STATUS_BAD_DEPTH 4
#define STATUS_FAILED 6

#endif /* MODULE_MODULE_SHARED_H */
