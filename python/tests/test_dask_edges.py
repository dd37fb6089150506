"""The edge detection on Dask, and the check of a cluster's workers."""

import dask.array as da
import numpy as np
import pytest
from distributed import Client, LocalCluster

import drovel
import drovel.dask
from drovel import cli

ZCHUNKS = {
    "uneven in z, split in y and x": ((5, 11, 8), (40, 7, 49), (60, 3, 65)),
    "one slice each": (1, 96, 128),
    "one chunk": (24, 96, 128),
}
CALLS = [
    ("edges", dict(bt=20)),
    ("edges", dict(bt=35, mask="3x3", thin=False, rings=False)),
    ("edge_strength", dict(bt=20, max_no=2000)),
    ("edge_mask", dict(bt=20)),
    ("edge_mask", dict(bt=12, thin=False, mask="3x3")),
]


@pytest.mark.parametrize("chunks", ZCHUNKS.values(), ids=ZCHUNKS.keys())
@pytest.mark.parametrize("bits", [8, 16])
@pytest.mark.parametrize("name, kwargs", CALLS, ids=lambda c: c if isinstance(c, str) else
                         ",".join(f"{a}={b}" for a, b in c.items()))
def test_edges_are_the_whole_array_call(epi, epi16, chunks, bits, name, kwargs):
    stack = epi if bits == 8 else epi16
    if bits == 16:
        kwargs = dict(kwargs, bt=kwargs["bt"] * 4)  # the 16-bit sample spans 0..1162
    lazy = getattr(drovel.dask, name)(da.from_array(stack, chunks=chunks), **kwargs)
    assert lazy.chunks[1:] == ((96,), (128,))  # whole slices
    assert lazy.chunks[0] == da.from_array(stack, chunks=chunks).chunks[0]  # z as given
    expected = getattr(drovel, name)(stack, **kwargs)
    got = lazy.compute(scheduler="threads")
    assert got.dtype == expected.dtype == (np.bool_ if name == "edge_mask" else stack.dtype)
    assert lazy.dtype == got.dtype
    assert got.tobytes() == expected.tobytes()
    if name == "edge_mask":
        assert got.any() and not got.all()


def test_one_image_and_bad_arguments(camera):
    lazy = drovel.dask.edge_mask(da.from_array(camera, chunks=(100, 100)))
    assert lazy.chunks == ((512,), (512,))
    assert np.array_equal(lazy.compute(scheduler="threads"), drovel.edge_mask(camera, bt=20))
    with pytest.raises(TypeError, match="dask.array.Array"):
        drovel.dask.edges(camera)
    with pytest.raises(ValueError, match="bt must be in 1..65535"):
        drovel.dask.edges(da.from_array(camera.astype(np.uint16)), bt=65536)
    with pytest.raises(ValueError):
        drovel.dask.edge_strength(da.from_array(camera), mask="5x5")


# -- the workers' drovel -----------------------------------------------------

# A preload run in each worker before its first task: drovel hidden, or
# replaced by another version.
HIDE = "import sys\nsys.modules['drovel'] = None\n"
OTHER = "import sys, types\nsys.modules['drovel'] = types.SimpleNamespace(__version__='0.0.0-other', __file__='x')\n"


@pytest.fixture(scope="module", params=[("hidden", HIDE), ("other", OTHER)], ids=lambda p: p[0])
def bad_cluster(request, tmp_path_factory):
    kind, source = request.param
    preload = tmp_path_factory.mktemp("preload") / f"drovel_{kind}.py"
    preload.write_text(source)
    with LocalCluster(n_workers=1, threads_per_worker=1, processes=True, dashboard_address=None,
                      preload=[str(preload)]) as cluster:
        with Client(cluster) as client:
            yield kind, client, cluster.scheduler.address


def test_workers_without_this_drovel_are_named(bad_cluster):
    kind, client, _ = bad_cluster
    phrase = "cannot import drovel" if kind == "hidden" else "has drovel 0.0.0-other"
    with pytest.raises(RuntimeError, match=phrase) as raised:
        drovel.dask.check_workers(client)
    assert f"install drovel {drovel.__version__}" in str(raised.value)
    assert "\n" not in str(raised.value)


def test_the_command_line_fails_on_them_before_any_work(bad_cluster, tmp_path, capsys, epi):
    import tifffile

    kind, _, address = bad_cluster
    source, target = tmp_path / "in.tif", tmp_path / "out.tif"
    tifffile.imwrite(source, epi)
    status = cli.main(["smooth-volume", str(source), str(target), "--scheduler", address])
    err = capsys.readouterr().err.splitlines()
    assert status == 1
    assert len(err) == 1 and err[0].startswith("drovel: ") and f"install drovel {drovel.__version__}" in err[0]
    assert not target.exists() and sorted(p.name for p in tmp_path.iterdir()) == ["in.tif"]


def test_workers_with_this_drovel_pass():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with Client(cluster) as client:
            assert drovel.dask.check_workers(client) == 2
