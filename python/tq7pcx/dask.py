"""Many PCX files converted as one Dask computation.

    import tq7pcx.dask
    results = tq7pcx.dask.convert(paths, "out", to="png")                  # local processes
    results = tq7pcx.dask.convert(paths, "out", to="png", client=client)   # a distributed.Client

Each output is the file `pcx load` writes for that input (the same decoder, the same bitmap
and the same BMP, PNG and netpbm writers), named as the input with the new extension in
out_dir. It is written to a temporary name there and renamed into place once whole; an
existing output keeps its mode. One bad file never stops the others: each result says what
happened to its input.

On a cluster every worker must see the inputs and out_dir under the same paths (a shared
folder) and import this package from the same Python.
"""

import math
import os

import dask

import tq7pcx
from tq7pcx import _codec

FORMATS = ("bmp", "png", "pbm", "pgm", "ppm", "pnm")
# The pixel limit of `pcx load` (about 512 MiB at 24 bits); 0 removes it.
DEFAULT_MAX_PIXELS = 178956970


def _error_text(error):
    if isinstance(error, OSError) and error.strerror:
        return error.strerror.lower()
    if isinstance(error, MemoryError):
        return str(error) or "not enough memory"
    return str(error)


def convert_file(path, out_path, to="png", rules="reader", max_pixels=DEFAULT_MAX_PIXELS):
    """Converts one file; raises what went wrong."""
    with open(path, "rb") as f:
        data = f.read()
    converted = _codec.convert(data, to, tq7pcx._rules_of(rules), int(max_pixels))
    tq7pcx.replace_file(out_path, converted)


def _convert_batch(jobs, to, rules, max_pixels):
    results = []
    for path, out_path in jobs:
        try:
            convert_file(path, out_path, to, rules, max_pixels)
        except Exception as error:  # noqa: BLE001 - each file's failure is its result
            results.append({"path": path, "output": None, "error": _error_text(error)})
        else:
            results.append({"path": path, "output": out_path, "error": None})
    return results


def _workers(client):
    if client is None:
        return os.cpu_count() or 1
    return max(1, sum(client.nthreads().values()))


def convert(
    paths,
    out_dir,
    to="png",
    client=None,
    batch_size=None,
    rules="reader",
    max_pixels=DEFAULT_MAX_PIXELS,
):
    """Converts PCX files to `to` (bmp, png, pbm, pgm, ppm or pnm) in out_dir, an existing
    folder, as a Dask computation: over client (a distributed.Client) when given, else on
    local processes.

    Returns one dict per path, in order: {"path", "output", "error"}, output the file written
    (None on failure) and error None or the reason in words ("not a PCX file", "no such file
    or directory"...). Two inputs with one output name: the second fails ("same output as
    ..."). Files go to the workers batch_size at a time (default: about eight batches per
    worker, at most 64 files each). rules="reader", the default, reads every file the library
    reads, as `pcx load` does; rules="module" reads by the module's rules."""
    if to not in FORMATS:
        raise ValueError(f"to must be one of {', '.join(FORMATS)}, not {to!r}")
    tq7pcx._rules_of(rules)
    paths = [os.fspath(p) for p in paths]
    out_dir = os.fspath(out_dir)
    results = [None] * len(paths)
    jobs = []
    first_of = {}
    for i, path in enumerate(paths):
        stem = os.path.splitext(os.path.basename(path))[0]
        out_path = os.path.join(out_dir, f"{stem}.{to}")
        if out_path in first_of:
            results[i] = {
                "path": path,
                "output": None,
                "error": f"same output as {paths[first_of[out_path]]}",
            }
            continue
        first_of[out_path] = i
        jobs.append((i, path, out_path))
    if not jobs:
        return results

    if batch_size is None:
        batch_size = min(64, max(1, math.ceil(len(jobs) / (8 * _workers(client)))))
    batches = [jobs[k : k + batch_size] for k in range(0, len(jobs), batch_size)]
    tasks = [
        dask.delayed(_convert_batch, pure=False)(
            [(path, out_path) for _, path, out_path in batch], to, rules, max_pixels
        )
        for batch in batches
    ]
    if client is not None:
        done = client.gather(client.compute(tasks))
    else:
        done = dask.compute(*tasks, scheduler="processes")
    for batch, batch_results in zip(batches, done):
        for (i, _, _), result in zip(batch, batch_results):
            results[i] = result
    return results
