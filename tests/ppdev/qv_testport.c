// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * A parallel port for the parport layer with the sound device behind it: the device's
 * side of the link's handshake, so that the player's ppdev path runs against a real
 * kernel on a machine that has no printer port.
 *
 * Status bit 6 is 1 while the device can take a byte. When control bit 0 goes from 0 to
 * 1 (the strobe), a ready device takes the data register's byte and drops bit 6 to 0;
 * when the strobe goes off it raises bit 6 again for the next byte. The other status
 * lines float: they show the low bits of the read count, so a link that looked at them
 * would trip.
 *
 * mode=normal|dead|stuck|late: dead never shows ready (bit 6 stays 0); stuck is always
 * ready and never takes a byte (bit 6 stays 1 after the strobe); late shows ready only
 * on the late=N-th status read of each ready wait, a wait counted from the last strobe
 * going off (or from a reset): the link gives a port no sign of where a packet begins.
 *
 * What it saw, in debugfs (qv_testport/): "taken" the bytes it took, "refused" the bytes
 * strobed while it could not take them, two upper-case hex digits each, sixteen a line;
 * "times" the CLOCK_MONOTONIC nanoseconds at which each byte was taken, one a line;
 * "counts" the register accesses; a write to "reset" clears all of them.
 */
#include <linux/debugfs.h>
#include <linux/ktime.h>
#include <linux/module.h>
#include <linux/parport.h>
#include <linux/platform_device.h>
#include <linux/seq_file.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/vmalloc.h>

#define STATUS_READY 0x40
#define CONTROL_STROBE 0x01

static char *mode = "normal";
module_param(mode, charp, 0444);
MODULE_PARM_DESC(mode, "how the device answers: normal, dead, stuck or late");

static unsigned int late = 1;
module_param(late, uint, 0444);
MODULE_PARM_DESC(late, "late mode: the status read of each ready wait that first shows ready");

static unsigned long base = 0x378;
module_param(base, ulong, 0444);
MODULE_PARM_DESC(base, "the base address the port reports");

static unsigned int capacity = 1 << 20;
module_param(capacity, uint, 0444);
MODULE_PARM_DESC(capacity, "how many taken (and refused) bytes are kept");

enum answer { NORMAL, DEAD, STUCK, LATE };

static struct {
	spinlock_t lock;
	enum answer answer;
	u8 data, control;
	bool strobe, taken_now;
	u32 wait_reads;
	u64 status_reads, data_writes, control_writes, strobes, lost;
	u8 *taken, *refused;
	u64 *times;
	u32 n_taken, n_refused;
} dev;

static struct parport *port;
static struct platform_device *pdev;
static struct dentry *dir;

static void keep(u8 *record, u32 *n, u8 b, u64 ns)
{
	if (*n >= capacity) {
		dev.lost++;
		return;
	}
	if (record == dev.taken)
		dev.times[*n] = ns;
	record[(*n)++] = b;
}

static unsigned char status_now(void)
{
	unsigned char floating = dev.status_reads & ~STATUS_READY;

	switch (dev.answer) {
	case DEAD:
		return floating;
	case STUCK:
		return floating | STATUS_READY;
	case LATE:
		if (dev.strobe)
			return floating | (dev.taken_now ? 0 : STATUS_READY);
		if (dev.wait_reads < late)
			dev.wait_reads++;
		return floating | (dev.wait_reads >= late ? STATUS_READY : 0);
	case NORMAL:
		break;
	}
	return floating | (dev.strobe && dev.taken_now ? 0 : STATUS_READY);
}

static unsigned char qv_read_status(struct parport *p)
{
	unsigned long flags;
	unsigned char v;

	spin_lock_irqsave(&dev.lock, flags);
	dev.status_reads++;
	v = status_now();
	spin_unlock_irqrestore(&dev.lock, flags);
	return v;
}

static void qv_write_data(struct parport *p, unsigned char v)
{
	unsigned long flags;

	spin_lock_irqsave(&dev.lock, flags);
	dev.data_writes++;
	dev.data = v;
	spin_unlock_irqrestore(&dev.lock, flags);
}

static unsigned char qv_read_data(struct parport *p)
{
	return READ_ONCE(dev.data);
}

/* Under the lock. */
static void set_control(unsigned char v)
{
	bool on = v & CONTROL_STROBE;

	dev.control_writes++;
	dev.control = v;
	if (on && !dev.strobe) {
		bool ready = dev.answer == NORMAL ||
			     (dev.answer == LATE && dev.wait_reads >= late);

		dev.strobe = true;
		dev.strobes++;
		dev.taken_now = ready;
		if (ready)
			keep(dev.taken, &dev.n_taken, dev.data, ktime_get_ns());
		else
			keep(dev.refused, &dev.n_refused, dev.data, 0);
	} else if (!on && dev.strobe) {
		dev.strobe = false;
		dev.taken_now = false;
		dev.wait_reads = 0; /* the next byte's ready wait begins */
	}
}

static void qv_write_control(struct parport *p, unsigned char v)
{
	unsigned long flags;

	spin_lock_irqsave(&dev.lock, flags);
	set_control(v);
	spin_unlock_irqrestore(&dev.lock, flags);
}

static unsigned char qv_read_control(struct parport *p)
{
	return READ_ONCE(dev.control);
}

static unsigned char qv_frob_control(struct parport *p, unsigned char mask,
				     unsigned char val)
{
	unsigned long flags;
	unsigned char v;

	spin_lock_irqsave(&dev.lock, flags);
	v = (dev.control & ~mask) ^ val;
	set_control(v);
	spin_unlock_irqrestore(&dev.lock, flags);
	return v;
}

/* No interrupt line, one direction, and one client: nothing to switch or keep. */
static void qv_nothing(struct parport *p)
{
}

static void qv_init_state(struct pardevice *d, struct parport_state *s)
{
	s->u.pc.ctr = 0;
	s->u.pc.ecr = 0;
}

static void qv_save_state(struct parport *p, struct parport_state *s)
{
}

static void qv_restore_state(struct parport *p, struct parport_state *s)
{
}

static struct parport_operations qv_ops = {
	.write_data = qv_write_data,
	.read_data = qv_read_data,
	.write_control = qv_write_control,
	.read_control = qv_read_control,
	.frob_control = qv_frob_control,
	.read_status = qv_read_status,
	.enable_irq = qv_nothing,
	.disable_irq = qv_nothing,
	.data_forward = qv_nothing,
	.data_reverse = qv_nothing,
	.init_state = qv_init_state,
	.save_state = qv_save_state,
	.restore_state = qv_restore_state,
	/* read() and write() on the port go through the generic register-level forms. */
	.epp_write_data = parport_ieee1284_epp_write_data,
	.epp_read_data = parport_ieee1284_epp_read_data,
	.epp_write_addr = parport_ieee1284_epp_write_addr,
	.epp_read_addr = parport_ieee1284_epp_read_addr,
	.ecp_write_data = parport_ieee1284_ecp_write_data,
	.ecp_read_data = parport_ieee1284_ecp_read_data,
	.ecp_write_addr = parport_ieee1284_ecp_write_addr,
	.compat_write_data = parport_ieee1284_write_compat,
	.nibble_read_data = parport_ieee1284_read_nibble,
	.byte_read_data = parport_ieee1284_read_byte,
	.owner = THIS_MODULE,
};

static void show_bytes(struct seq_file *m, const u8 *record, u32 n)
{
	u32 i;

	for (i = 0; i < n; i++)
		seq_printf(m, "%02X%c", record[i], (i % 16 == 15 || i + 1 == n) ? '\n' : ' ');
}

static int taken_show(struct seq_file *m, void *v)
{
	show_bytes(m, dev.taken, READ_ONCE(dev.n_taken));
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(taken);

static int refused_show(struct seq_file *m, void *v)
{
	show_bytes(m, dev.refused, READ_ONCE(dev.n_refused));
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(refused);

static int times_show(struct seq_file *m, void *v)
{
	u32 i, n = READ_ONCE(dev.n_taken);

	for (i = 0; i < n; i++)
		seq_printf(m, "%llu\n", dev.times[i]);
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(times);

static int counts_show(struct seq_file *m, void *v)
{
	unsigned long flags;
	u64 reads, data_writes, control_writes, strobes, lost;
	u32 taken, refused;
	u8 control, data;

	spin_lock_irqsave(&dev.lock, flags);
	reads = dev.status_reads;
	data_writes = dev.data_writes;
	control_writes = dev.control_writes;
	strobes = dev.strobes;
	lost = dev.lost;
	taken = dev.n_taken;
	refused = dev.n_refused;
	control = dev.control;
	data = dev.data;
	spin_unlock_irqrestore(&dev.lock, flags);
	seq_printf(m, "status_reads %llu\ndata_writes %llu\ncontrol_writes %llu\n", reads,
		   data_writes, control_writes);
	seq_printf(m, "strobes %llu\ntaken %u\nrefused %u\nlost %llu\n", strobes, taken,
		   refused, lost);
	seq_printf(m, "control %02X\ndata %02X\n", control, data);
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(counts);

static ssize_t reset_write(struct file *f, const char __user *buf, size_t len, loff_t *off)
{
	unsigned long flags;

	spin_lock_irqsave(&dev.lock, flags);
	dev.status_reads = dev.data_writes = dev.control_writes = 0;
	dev.strobes = dev.lost = 0;
	dev.n_taken = dev.n_refused = 0;
	if (!dev.strobe)
		dev.wait_reads = 0;
	spin_unlock_irqrestore(&dev.lock, flags);
	return len;
}

static const struct file_operations reset_fops = {
	.owner = THIS_MODULE,
	.write = reset_write,
	.llseek = noop_llseek,
};

static int parse_mode(void)
{
	static const char *const names[] = { "normal", "dead", "stuck", "late" };
	size_t len = strcspn(mode, "\n");
	int i;

	for (i = 0; i < ARRAY_SIZE(names); i++)
		if (strlen(names[i]) == len && !strncmp(mode, names[i], len)) {
			dev.answer = i;
			return 0;
		}
	pr_err("qv_testport: mode=%s: not normal, dead, stuck or late\n", mode);
	return -EINVAL;
}

static void free_records(void)
{
	vfree(dev.taken);
	vfree(dev.refused);
	vfree(dev.times);
}

static int __init qv_testport_init(void)
{
	int err = parse_mode();

	if (err)
		return err;
	if (late == 0) {
		pr_err("qv_testport: late=0: the first read is read 1\n");
		return -EINVAL;
	}
	spin_lock_init(&dev.lock);
	dev.taken = vmalloc(capacity);
	dev.refused = vmalloc(capacity);
	dev.times = vmalloc(array_size(capacity, sizeof(u64)));
	if (!dev.taken || !dev.refused || !dev.times) {
		free_records();
		return -ENOMEM;
	}

	pdev = platform_device_register_simple("qv_testport", -1, NULL, 0);
	if (IS_ERR(pdev)) {
		free_records();
		return PTR_ERR(pdev);
	}
	port = parport_register_port(base, PARPORT_IRQ_NONE, PARPORT_DMA_NONE, &qv_ops);
	if (!port) {
		platform_device_unregister(pdev);
		free_records();
		return -ENOMEM;
	}
	port->modes = PARPORT_MODE_PCSPP;
	port->dev = &pdev->dev;

	dir = debugfs_create_dir("qv_testport", NULL);
	debugfs_create_file("taken", 0444, dir, NULL, &taken_fops);
	debugfs_create_file("refused", 0444, dir, NULL, &refused_fops);
	debugfs_create_file("times", 0444, dir, NULL, &times_fops);
	debugfs_create_file("counts", 0444, dir, NULL, &counts_fops);
	debugfs_create_file("reset", 0200, dir, NULL, &reset_fops);

	parport_announce_port(port);
	pr_info("qv_testport: %s at %lx, mode %s, late %u\n", port->name, base, mode, late);
	return 0;
}

static void __exit qv_testport_exit(void)
{
	parport_remove_port(port);
	parport_del_port(port);
	debugfs_remove_recursive(dir);
	platform_device_unregister(pdev);
	free_records();
}

module_init(qv_testport_init);
module_exit(qv_testport_exit);
MODULE_DESCRIPTION("A test parallel port with the sound device's handshake behind it");
MODULE_LICENSE("Dual MIT/GPL");
