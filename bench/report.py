#!/usr/bin/env python3
"""Tables of one pcx_bench run: every whole load and save beside its floors and the fastest
comparison library, small files as files per second beside the large images' per-pixel cost,
loads from memory through libpcx beside the libraries, and the kernels beside memcpy.

    pcx_bench --benchmark_filter='^BM_(Load|Save|FirstLoad|Memcpy|Decode|Split_Decode|Split_Expand)' \
        --benchmark_out=run.json
    bench/report.py run.json [more.json ...]

With --benchmark_repetitions the medians are used. With more than one run, the tables are of
the first and a last table gives the range of each ratio over all of them."""
import json
import sys

LIBRARIES = ["FreeImage", "SDL2Image", "ImageMagick", "GraphicsMagick"]


def read_runs(path):
    with open(path) as f:
        data = json.load(f)
    plain, medians = {}, {}
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            continue
        # Without /iterations:N, /manual_time, /real_time.
        name = "/".join(part for part in b["run_name"].split("/")
                        if not part.startswith("iterations:") and not part.endswith("_time"))
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = b
        else:
            plain.setdefault(name, b)
    plain.update(medians)
    return plain


def seconds(b):
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
    return b["real_time"] * scale


def fastest(runs, what, image):
    best = None
    for lib in LIBRARIES:
        b = runs.get(f"BM_{what}_{lib}/{image}")
        if b and (best is None or seconds(b) < best[1]):
            best = (lib, seconds(b))
    return best


def ratio(a, b):
    return f"{a / b:.2f}x" if a and b else "-"


def images(runs, small):
    """Images of the load benchmarks in run order: small ones are named WxHxBITS/content."""
    names = [n[len("BM_Load/"):] for n in runs if n.startswith("BM_Load/")]
    return [n for n in names if (n.split("/")[0].count("x") == 2) == small]


def ms(s):
    return f"{s * 1e3:.3f}"


def ratios(runs):
    """Each operation's time over its floor, and small loads' per-pixel cost over the large."""
    out = {}
    for name, b in runs.items():
        what, _, image = name.partition("/")
        if what == "BM_Load":
            out[f"load {image} x floor"] = seconds(b) / (b["floor_us"] * 1e-6)
            size, _, content = image.partition("/")
            big = runs.get(f"BM_Load/{'8x3' if size.endswith('x24') else '8x1'}/{content}")
            if size.count("x") == 2 and big:
                out[f"load {image} ns/px x large"] = b["ns_per_pixel"] / big["ns_per_pixel"]
            lib = fastest(runs, "Load", image)
            if lib:
                out[f"load {image} fastest lib / ours"] = lib[1] / seconds(b)
        elif what == "BM_Save":
            out[f"save {image} x floor lines"] = seconds(b) / (b["floor_lines_us"] * 1e-6)
            out[f"save {image} x floor one"] = seconds(b) / (b["floor_one_us"] * 1e-6)
            if "floor_read_us" in b:
                out[f"save {image} x floor read"] = seconds(b) / (b["floor_read_us"] * 1e-6)
            lib = fastest(runs, "Save", image)
            if lib:
                out[f"save {image} fastest lib / ours"] = lib[1] / seconds(b)
        elif what == "BM_DecodeMemory":
            lib = fastest(runs, "Load", image)
            if lib:
                out[f"memory load {image} fastest lib / ours"] = lib[1] / seconds(b)
        elif "x_memcpy" in b:
            out[f"{name} x memcpy"] = b["x_memcpy"]
        elif what == "BM_FirstLoad":
            out[f"first load {image} x steady"] = seconds(b) / (b["steady_us"] * 1e-6)
    return out


def print_ranges(paths):
    every = [ratios(read_runs(p)) for p in paths]
    print(f"\nRanges over {len(paths)} runs (min - max)\n")
    print("| ratio | min | max |")
    print("|---|---|---|")
    for key in every[0]:
        values = [r[key] for r in every if key in r]
        print(f"| {key} | {min(values):.2f} | {max(values):.2f} |")


def main():
    runs = read_runs(sys.argv[1])
    print("Large images (4000 x 3000), milliseconds; x floor = time / floor (lower is better);")
    print("x lib = fastest library's time / ours (higher is better)\n")
    print("| image | load | load floor | x floor | target | fastest lib load | x lib |"
          " save | floor lines | floor one | floor read | x lines | x one | x read |"
          " fastest lib save | x lib |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for image in images(runs, False):
        load = runs[f"BM_Load/{image}"]
        t = seconds(load)
        floor = load["floor_us"] * 1e-6
        lib = fastest(runs, "Load", image)
        target = "1.6x" if image.endswith("flat") else "2x"
        row = [image, ms(t), ms(floor), ratio(t, floor), target,
               f"{lib[0]} {ms(lib[1])}" if lib else "-", ratio(lib[1], t) if lib else "-"]
        save = runs.get(f"BM_Save/{image}")
        if save:
            s = seconds(save)
            lines, one = save["floor_lines_us"] * 1e-6, save["floor_one_us"] * 1e-6
            read = save.get("floor_read_us", 0) * 1e-6
            slib = fastest(runs, "Save", image)
            row += [ms(s), ms(lines), ms(one), ms(read) if read else "-", ratio(s, lines),
                    ratio(s, one), ratio(s, read), f"{slib[0]} {ms(slib[1])}" if slib else "-",
                    ratio(slib[1], s) if slib else "-"]
        else:
            row += ["-"] * 9
        print("| " + " | ".join(row) + " |")

    print("\nSmall files, files per second (higher is better); ns/px beside the large image of"
          " the same layout and content\n")
    print("| image | load | load floor | x floor | ns/px | large ns/px | x large |"
          " fastest lib load | x lib | save | floor one | x one | fastest lib save | x lib |"
          " first load us | steady us |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for image in images(runs, True):
        load = runs[f"BM_Load/{image}"]
        t = seconds(load)
        floor = load["floor_us"] * 1e-6
        size, content = image.split("/")
        large = "8x3" if size.endswith("x24") else "8x1"
        big = runs.get(f"BM_Load/{large}/{content}")
        lib = fastest(runs, "Load", image)
        row = [image, f"{1 / t:.0f}", f"{1 / floor:.0f}", ratio(t, floor),
               f"{load['ns_per_pixel']:.2f}",
               f"{big['ns_per_pixel']:.2f}" if big else "-",
               ratio(load["ns_per_pixel"], big["ns_per_pixel"]) if big else "-",
               f"{lib[0]} {1 / lib[1]:.0f}" if lib else "-", ratio(lib[1], t) if lib else "-"]
        save = runs.get(f"BM_Save/{image}")
        if save:
            s = seconds(save)
            one = save["floor_one_us"] * 1e-6
            slib = fastest(runs, "Save", image)
            row += [f"{1 / s:.0f}", f"{1 / one:.0f}", ratio(s, one),
                    f"{slib[0]} {1 / slib[1]:.0f}" if slib else "-",
                    ratio(slib[1], s) if slib else "-"]
        else:
            row += ["-"] * 5
        first = runs.get(f"BM_FirstLoad/{image}")
        row += [f"{seconds(first) * 1e6:.1f}", f"{first['steady_us']:.1f}"] if first else ["-", "-"]
        print("| " + " | ".join(row) + " |")

    print("\nDecoding from memory (libpcx, packed format) beside the libraries decoding the same"
          " bytes from memory, microseconds; x lib = fastest library's time / ours\n")
    print("| image | libpcx | fastest lib | x lib |")
    print("|---|---|---|---|")
    for image in images(runs, True) + images(runs, False):
        mem = runs.get(f"BM_DecodeMemory/{image}")
        if not mem:
            continue
        lib = fastest(runs, "Load", image)
        print(f"| {image} | {seconds(mem) * 1e6:.1f} | "
              + (f"{lib[0]} {lib[1] * 1e6:.1f} | {ratio(lib[1], seconds(mem))}" if lib else "- | -")
              + " |")

    memcpy = runs.get("BM_Memcpy")
    timed = [(n, b) for n, b in runs.items() if "x_memcpy" in b]
    if timed:
        print("\nKernels as a fraction of memcpy: x memcpy = memcpy of the same bytes in the same"
              " iterations / ours; x BM_Memcpy = our bytes per second / BM_Memcpy's\n")
        print("| benchmark | GB/s | x memcpy | x BM_Memcpy |")
        print("|---|---|---|---|")
        for name, b in timed:
            speed = b.get("bytes_per_second", 0)
            print(f"| {name} | {speed / 1e9:.2f} | {b['x_memcpy']:.3f} | "
                  + (f"{speed / memcpy['bytes_per_second']:.3f}" if memcpy else "-") + " |")
    if len(sys.argv) > 2:
        print_ranges(sys.argv[1:])


if __name__ == "__main__":
    main()
