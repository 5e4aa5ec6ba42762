/* A C caller of the installed codec library alone: decodes PCX files from memory and compares
 * their pixels with the binary PPM beside each (FILE.pcx and FILE.ppm), and checks that a file
 * that is no PCX is refused with a code and a text.
 *     caller FILE.pcx... -- NOT_A_PCX_FILE */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <pcx/pcx.h>

static unsigned char *ReadAll(const char *path, size_t *size) {
    FILE *file = fopen(path, "rb");
    unsigned char *bytes = NULL;
    long length;
    if (file == NULL) return NULL;
    if (fseek(file, 0, SEEK_END) == 0 && (length = ftell(file)) >= 0 &&
        fseek(file, 0, SEEK_SET) == 0) {
        bytes = (unsigned char *)malloc((size_t)length + 1);
        if (bytes != NULL && fread(bytes, 1, (size_t)length, file) != (size_t)length) {
            free(bytes);
            bytes = NULL;
        }
        *size = (size_t)length;
    }
    fclose(file);
    return bytes;
}

/* The pixels of a binary PPM of maxval 255 with no comments: "P6 W H 255" then the bytes. */
static const unsigned char *PpmPixels(const unsigned char *ppm, size_t size, unsigned *width,
                                      unsigned *height) {
    unsigned maxval = 0;
    int used = 0;
    char head[64];
    size_t n = size < sizeof head - 1 ? size : sizeof head - 1;
    memcpy(head, ppm, n);
    head[n] = '\0';
    if (sscanf(head, "P6 %u %u %u%n", width, height, &maxval, &used) != 3 || maxval != 255) {
        return NULL;
    }
    return ppm + used + 1;
}

static int CheckFile(const char *path) {
    size_t size = 0, refSize = 0;
    unsigned char *bytes = ReadAll(path, &size);
    char refPath[4096];
    unsigned char *ref;
    const unsigned char *expected;
    unsigned refWidth = 0, refHeight = 0;
    uint32_t width = 0, height = 0;
    unsigned char *rgb = NULL;
    int result, same;
    if (bytes == NULL || strlen(path) + 1 > sizeof refPath) return 0;
    strcpy(refPath, path);
    strcpy(refPath + strlen(refPath) - 3, "ppm");
    ref = ReadAll(refPath, &refSize);
    expected = ref != NULL ? PpmPixels(ref, refSize, &refWidth, &refHeight) : NULL;
    result = pcx_decode_rgb(bytes, size, &width, &height, &rgb);
    same = result == 0 && expected != NULL && width == refWidth && height == refHeight &&
           memcmp(rgb, expected, (size_t)width * height * 3) == 0;
    if (!same) fprintf(stderr, "caller: %s: %s\n", path, result ? pcx_strerror(result) : "pixels differ");
    pcx_free(rgb);
    free(ref);
    free(bytes);
    return same;
}

int main(int argc, char **argv) {
    int i, checked = 0, result;
    size_t size = 0;
    unsigned char *bytes, *rgb = NULL;
    uint32_t width = 0, height = 0;
    for (i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i, ++checked) {
        if (!CheckFile(argv[i])) return 1;
    }
    if (checked == 0 || i + 1 >= argc) return 2;
    bytes = ReadAll(argv[i + 1], &size);
    if (bytes == NULL) return 2;
    result = pcx_decode_rgb(bytes, size, &width, &height, &rgb);
    free(bytes);
    if (result == 0 || rgb != NULL || pcx_strerror(result)[0] == '\0') {
        fprintf(stderr, "caller: %s was not refused\n", argv[i + 1]);
        return 1;
    }
    printf("caller: %d files as their references; %s refused: %s\n", checked, argv[i + 1],
           pcx_strerror(result));
    return 0;
}
