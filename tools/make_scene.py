#!/usr/bin/python3
"""Writes a synthetic measurement folder with known truth.

A concrete wall 5 m in front of the camera, turned 22 degrees about the
vertical axis (so its depth runs from about 4 m to 6 m), carries four steel
plates flush with its surface. The folder holds everything one measurement run
reads, with every device replaced by a file:

  config.ini            all 44 settings
  image.jpg             the camera image, 4672 x 3500, anti-aliased plates
  cloud.ply             the lidar cloud of the wall in the lidar's own frame
                        (binary, float), range noise along each ray
  roi_conners.txt       a box per plate, at least 30 px around it
  conners.txt           the true image corners of each plate
  u2metp_tlu_small.onnx the synthetic segmentation model
  bim.txt               the design-plate table: name x y a b per line
  truth.json            corners, 3D corners, edge lengths and names
  log/, save/

Run with Debian's interpreter:
  /usr/bin/python3 tools/make_scene.py OUTDIR [--grid 0.012] [--seed 7]
      [--corner-finder | --conners-file] [--plates N]
      [--size 9344x7000] [--points 600000] [--dust 300000]

--size renders the image at another size with the same field of view (the
focal length scales with the width); --points picks the lidar grid that puts
about that many points on the wall (in place of --grid); --dust adds that many
points scattered evenly through the air in front of the wall (dust, rain,
spray), from 1 m to the wall, inside the camera's view of it.
"""
import argparse
import json
import math
import os
import shutil
import struct
import sys

import cv2
import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

WIDTH, HEIGHT = 4672, 3500
FX = FY = 3400.0
CX, CY = WIDTH / 2.0, HEIGHT / 2.0

WALL_CENTRE = np.array([0.0, 0.1, 5.0])
WALL_TURN = math.radians(22.0)
WALL_U = (-2.9, 2.9)   # extent along the wall, metres
WALL_V = (-2.2, 2.2)   # extent downwards

# Lidar to camera: camera = Rz(y) Ry(p) Rx(r) lidar + t
LIDAR_R, LIDAR_P, LIDAR_Y = 0.03, -0.02, 0.015
LIDAR_T = np.array([0.12, -0.05, 0.03])

# Design-table origin in wall coordinates: the wall's lower-left corner.
DESIGN_ORIGIN_U, DESIGN_ORIGIN_V = -2.5, 1.5

# name, centre u, centre v (down), width a (along the wall), height b
PLATES = [
    ("M-01", -1.6, 0.9, 0.6, 0.4),
    ("M-02", -0.5, -0.7, 0.8, 0.5),
    ("M-03", 0.6, 0.6, 0.4, 0.4),
    ("M-04", 1.7, -0.5, 0.5, 0.7),
]

BOX_MARGIN = 40.0


def wall_axes():
    e1 = np.array([math.cos(WALL_TURN), 0.0, math.sin(WALL_TURN)])
    e2 = np.array([0.0, 1.0, 0.0])
    return e1, e2


def wall_point(u, v):
    e1, e2 = wall_axes()
    return WALL_CENTRE + u * e1 + v * e2


def project(p):
    return np.array([CX + FX * p[0] / p[2], CY + FY * p[1] / p[2]])


def rot_x(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[1, 0, 0], [0, c, -s], [0, s, c]])


def rot_y(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])


def rot_z(a):
    c, s = math.cos(a), math.sin(a)
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])


def lidar_rotation():
    return rot_z(LIDAR_Y) @ rot_y(LIDAR_P) @ rot_x(LIDAR_R)


def plate_corners_3d(u, v, a, b):
    """Top-left, top-right, bottom-right, bottom-left (v grows downwards)."""
    return [wall_point(u - a / 2, v - b / 2), wall_point(u + a / 2, v - b / 2),
            wall_point(u + a / 2, v + b / 2), wall_point(u - a / 2, v + b / 2)]


def smooth_noise(rng, shape, scales):
    """Sum of blurred noise layers; cheap and JPEG-friendly."""
    out = np.zeros(shape, np.float32)
    for sigma, amp in scales:
        small = (max(2, shape[0] // max(1, int(sigma))), max(2, shape[1] // max(1, int(sigma))))
        layer = rng.standard_normal(small).astype(np.float32)
        layer = cv2.resize(layer, (shape[1], shape[0]), interpolation=cv2.INTER_CUBIC)
        out += amp * layer
    return out


def render_image(rng, plates_px):
    concrete = 92.0 + smooth_noise(rng, (HEIGHT, WIDTH), [(200, 6.0), (40, 5.0), (8, 3.0)])
    concrete += rng.normal(0.0, 1.5, (HEIGHT, WIDTH)).astype(np.float32)
    concrete = np.clip(concrete, 45.0, 112.0)
    grey = concrete.copy()
    for corners in plates_px:
        x0 = int(math.floor(corners[:, 0].min())) - 4
        y0 = int(math.floor(corners[:, 1].min())) - 4
        x1 = int(math.ceil(corners[:, 0].max())) + 5
        y1 = int(math.ceil(corners[:, 1].max())) + 5
        w, h = x1 - x0, y1 - y0
        ss = 8
        shift = 4
        # Canvas pixel k covers [k, k+1)/ss of an output pixel whose centre is
        # at the integer coordinate, so X maps to (X - x0 + 0.5) * ss - 0.5.
        canvas = np.zeros((h * ss, w * ss), np.uint8)
        pts = ((corners - [x0, y0] + 0.5) * ss - 0.5) * (1 << shift)
        cv2.fillPoly(canvas, [np.round(pts).astype(np.int32)], 255, lineType=cv2.LINE_8, shift=shift)
        alpha = cv2.resize(canvas.astype(np.float32) / 255.0, (w, h), interpolation=cv2.INTER_AREA)
        # Brushed steel: streaks along the plate's top edge, a soft sheen.
        brushed = smooth_noise(rng, (h, w), [(3, 0.0)])
        streaks = rng.standard_normal((h, 1)).astype(np.float32)
        streaks = cv2.GaussianBlur(streaks, (1, 5), 0) * 5.0
        brushed += np.repeat(streaks, w, axis=1)
        brushed += rng.normal(0.0, 1.5, (h, w)).astype(np.float32)
        yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
        sheen = 8.0 * np.exp(-(((xx - w * 0.35) / (0.6 * w)) ** 2 + ((yy - h * 0.4) / (0.7 * h)) ** 2))
        steel = np.clip(182.0 + brushed + sheen, 160.0, 215.0)
        region = grey[y0:y1, x0:x1]
        grey[y0:y1, x0:x1] = (1.0 - alpha) * region + alpha * steel
    img = np.empty((HEIGHT, WIDTH, 3), np.uint8)
    img[:, :, 0] = np.clip(grey - 1.0, 0, 255)
    img[:, :, 1] = np.clip(grey, 0, 255)
    img[:, :, 2] = np.clip(grey + 2.0, 0, 255)
    return img


def lidar_cloud(rng, grid, noise):
    us = np.arange(WALL_U[0], WALL_U[1] + 1e-9, grid)
    vs = np.arange(WALL_V[0], WALL_V[1] + 1e-9, grid)
    uu, vv = np.meshgrid(us, vs)
    e1, e2 = wall_axes()
    pts = WALL_CENTRE + uu.reshape(-1, 1) * e1 + vv.reshape(-1, 1) * e2
    rng_range = np.linalg.norm(pts, axis=1)
    pts = pts * ((rng_range + rng.normal(0.0, noise, rng_range.shape)) / rng_range)[:, None]
    # Into the lidar's frame: q = R^T (p - t)
    q = (pts - LIDAR_T) @ lidar_rotation()
    return q.astype(np.float32)


def dust_cloud(rng, count):
    """COUNT points even in volume between 1 m and the wall, in the lidar's frame."""
    if count <= 0:
        return np.zeros((0, 3), np.float32)
    uu = rng.uniform(WALL_U[0], WALL_U[1], count)
    vv = rng.uniform(WALL_V[0], WALL_V[1], count)
    e1, e2 = wall_axes()
    wall = WALL_CENTRE + uu.reshape(-1, 1) * e1 + vv.reshape(-1, 1) * e2
    near = (1.0 / wall[:, 2]) ** 3
    f = np.cbrt(near + rng.uniform(0.0, 1.0, count) * (1.0 - near))
    pts = wall * f[:, None]
    q = (pts - LIDAR_T) @ lidar_rotation()
    return q.astype(np.float32)


def write_ply(path, pts):
    header = ("ply\nformat binary_little_endian 1.0\n"
              f"element vertex {len(pts)}\n"
              "property float x\nproperty float y\nproperty float z\nend_header\n")
    with open(path, "wb") as f:
        f.write(header.encode("ascii"))
        f.write(pts.astype("<f4").tobytes())


def write_config(path, corner_finder):
    def f(x):
        return repr(float(x))
    settings = [
        ("2D", [("w", WIDTH), ("h", HEIGHT), ("fx", f(FX)), ("fy", f(FY)), ("cx", f(CX)),
                ("cy", f(CY)), ("k1", 0), ("k2", 0), ("p1", 0), ("p2", 0), ("k3", 0),
                ("yolo_label", 0), ("yolo_prob", 0.5), ("yolo_modol_path", "./yolov5.om"),
                ("save_image", "false"), ("roi_y_offset", 0), ("edge_min_line_len", 50),
                ("edge_max_line_gap", 10), ("edge_min_angle_th", 10), ("kk", 0)]),
        ("3D", [("r", LIDAR_R), ("p", LIDAR_P), ("y", LIDAR_Y), ("tx", LIDAR_T[0]),
                ("ty", LIDAR_T[1]), ("tz", LIDAR_T[2]), ("dminx", -4), ("dmaxx", 4),
                ("dminy", -3), ("dmaxy", 3), ("dminz", 1), ("dmaxz", 10),
                ("cloud_need_points_size", 600000), ("save_cload", "false")]),
        ("sys", [("fake", "true"), ("camera_cap_fake", "true"), ("lidar_cap_fake", "true"),
                 ("npu_fake", "true"),
                 ("conners_detect_fake", "false" if corner_finder else "true"),
                 ("fake_image_fpath", "./image.jpg"), ("fake_lidar_fpath", "./cloud.ply"),
                 ("export_time", 0), ("bim_angle_offset_max", 0.1),
                 ("bin_dist_offset_max", 0.1)]),
    ]
    with open(path, "w") as out:
        out.write("; synthetic wall scene: every device replaced by a file\n")
        for section, keys in settings:
            out.write(f"[{section}]\n")
            for key, value in keys:
                out.write(f"{key}={value}\n")


def plate_list(count):
    if count <= len(PLATES):
        return PLATES[:count]
    # A grid of small plates for tests that need many.
    plates = []
    cols = 6
    for i in range(count):
        r, c = divmod(i, cols)
        plates.append((f"G-{i + 1:02d}", -2.0 + 0.8 * c, -1.4 + 0.9 * r, 0.42, 0.42))
    return plates


def set_image_size(width, height):
    """The camera of a WIDTH x HEIGHT image with the sample's field of view."""
    global WIDTH, HEIGHT, FX, FY, CX, CY
    FX = FY = 3400.0 * width / 4672
    WIDTH, HEIGHT = width, height
    CX, CY = WIDTH / 2.0, HEIGHT / 2.0


def grid_for_points(points):
    """The grid step that puts about POINTS points on the wall."""
    area = (WALL_U[1] - WALL_U[0]) * (WALL_V[1] - WALL_V[0])
    return math.sqrt(area / points)


def image_size(text):
    w, _, h = text.lower().partition("x")
    return int(w), int(h)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("outdir", help="the scene folder to write (made when missing)")
    ap.add_argument("--grid", type=float, default=0.012, help="lidar grid, metres (default: %(default)s)")
    ap.add_argument("--noise", type=float, default=0.005,
                    help="lidar range noise, metres (default: %(default)s)")
    ap.add_argument("--seed", type=int, default=7, help="seed of the lidar noise (default: %(default)s)")
    ap.add_argument("--plates", type=int, default=len(PLATES),
                    help="number of plates on the wall (default: %(default)s)")
    mode = ap.add_mutually_exclusive_group()
    mode.add_argument("--corner-finder", dest="corner_finder", action="store_true", default=True,
                      help="config.ini lets the library find the corners (the default)")
    mode.add_argument("--conners-file", dest="corner_finder", action="store_false",
                      help="config.ini makes the library read the corners from conners.txt")
    ap.add_argument("--jpeg-quality", type=int, default=90, help="quality of image.jpg (default: %(default)s)")
    ap.add_argument("--size", type=image_size, default="%dx%d" % (WIDTH, HEIGHT),
                    help="image WIDTHxHEIGHT (default: %(default)s)")
    ap.add_argument("--points", type=int, default=0,
                    help="about this many lidar points, in place of --grid (default: 0, --grid decides)")
    ap.add_argument("--dust", type=int, default=0,
                    help="points scattered through the air in front of the wall (default: %(default)s)")
    args = ap.parse_args()
    set_image_size(*args.size)
    if args.points > 0:
        args.grid = grid_for_points(args.points)

    rng = np.random.default_rng(args.seed)
    out = args.outdir
    os.makedirs(os.path.join(out, "log"), exist_ok=True)
    os.makedirs(os.path.join(out, "save"), exist_ok=True)

    plates = plate_list(args.plates)
    truth = {"image": {"width": WIDTH, "height": HEIGHT, "fx": FX, "fy": FY, "cx": CX, "cy": CY},
             "plates": []}
    plates_px = []
    boxes = []
    for name, u, v, a, b in plates:
        corners3d = plate_corners_3d(u, v, a, b)
        px = np.array([project(p) for p in corners3d])
        plates_px.append(px)
        x0, y0 = px[:, 0].min() - BOX_MARGIN, px[:, 1].min() - BOX_MARGIN
        x1, y1 = px[:, 0].max() + BOX_MARGIN, px[:, 1].max() + BOX_MARGIN
        x0, y0, x1, y1 = math.floor(x0), math.floor(y0), math.ceil(x1), math.ceil(y1)
        if (x1 - x0) * (y1 - y0) < 57600 or x0 < 150 or y0 < 150 or \
                x1 > WIDTH - 150 or y1 > HEIGHT - 150:
            sys.exit(f"plate {name}: box ({x0},{y0})-({x1},{y1}) breaks the ROI limits")
        boxes.append([(x0, y0), (x1, y0), (x1, y1), (x0, y1)])
        centre = wall_point(u, v)
        truth["plates"].append({
            "name": name,
            "corners_px": px.round(4).tolist(),
            "corners_3d": np.array(corners3d).round(6).tolist(),
            "centre_3d": centre.round(6).tolist(),
            "edge_lengths": [a, b, a, b],
            "design": [round(u - DESIGN_ORIGIN_U, 6), round(DESIGN_ORIGIN_V - v, 6), a, b],
        })

    cv2.imwrite(os.path.join(out, "image.jpg"), render_image(rng, plates_px),
                [cv2.IMWRITE_JPEG_QUALITY, args.jpeg_quality])
    cloud = lidar_cloud(rng, args.grid, args.noise)
    if args.dust > 0:
        cloud = np.concatenate([cloud, dust_cloud(rng, args.dust)])
        # Scattered returns arrive among the wall's, not after them.
        cloud = cloud[rng.permutation(len(cloud))]
    write_ply(os.path.join(out, "cloud.ply"), cloud)
    write_config(os.path.join(out, "config.ini"), args.corner_finder)

    with open(os.path.join(out, "roi_conners.txt"), "w") as f:
        for box in boxes:
            for x, y in box:
                f.write(f"{x}\n{y}\n")
    with open(os.path.join(out, "conners.txt"), "w") as f:
        for px in plates_px:
            f.write(" ".join(f"{x:.4f} {y:.4f}" for x, y in px) + "\n")
    with open(os.path.join(out, "bim.txt"), "w") as f:
        f.write("# name x y a b  (metres; x along the wall, y upwards, origin lower left)\n")
        for p in truth["plates"]:
            x, y, a, b = p["design"]
            f.write(f"{p['name']} {x} {y} {a} {b}\n")
    with open(os.path.join(out, "truth.json"), "w") as f:
        json.dump(truth, f, indent=1)
    shutil.copyfile(os.path.join(ROOT, "tests", "data", "u2net_brightness.onnx"),
                    os.path.join(out, "u2metp_tlu_small.onnx"))
    print(f"{out}: {len(plates)} plates")


if __name__ == "__main__":
    main()
