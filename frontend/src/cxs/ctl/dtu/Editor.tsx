// The DTU editor: a new DTU, an own DTU (serial number fixed) or a shared
// DTU (only remarks and tags are the viewer's; the rest stays the owner's).
import { useEffect, useMemo, useState } from 'react';
import { AutoComplete, Button, Divider, Form, Input, Select, Spin, Tag } from 'antd';

import { currentTable, t, tm } from '../../../locales';
import { dataOf } from '../../../request/request';
import { toast } from '../../../ui/feedback';
import { addTag, matching, suggestionsOf, tagsOf, type TagPair } from '../common/labels';
import { addDtu, getGroupList, getLabelList, updDtu } from './data';
import { dtuBody, EDITOR_NOTICES, isOwn, type DtuForm } from './rules';
import { joinWords } from '../usr/rules';
import type { DtuRecord, GroupFilter, LabelMap } from './type';
import Dialog from '../../../components/Dialog';

export interface DtuEditorProps {
  dtu?: DtuRecord;
  uid?: number;
  // Names of every group the user sees, for a shared DTU's group.
  groupNames: Map<number, string>;
  onClose: () => void;
  // Pulls the list again while the editor stays open.
  onRefresh: () => void;
}

function noticeOf(code: unknown): string | undefined {
  const c = typeof code === 'string' ? code : '';
  return c && Object.hasOwn(EDITOR_NOTICES, c) ? tm(EDITOR_NOTICES[c]) : undefined;
}

export default function DtuEditor({ dtu, uid, groupNames, onClose, onRefresh }: DtuEditorProps) {
  const editing = !!dtu;
  const shared = editing && !isOwn(dtu, uid);
  const [form] = Form.useForm<DtuForm>();
  const [labels, setLabels] = useState<LabelMap | undefined>();
  const [groups, setGroups] = useState<GroupFilter[]>([]);
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [tags, setTags] = useState<TagPair[]>([]);
  const tagName = Form.useWatch('label', form) ?? '';
  const tagValue = Form.useWatch('value', form) ?? '';

  useEffect(() => {
    let live = true;
    void Promise.all([getLabelList(), getGroupList()]).then(([l, g]) => {
      if (!live) return;
      const map = dataOf(l);
      const list = dataOf(g);
      const m = map && typeof map === 'object' && !Array.isArray(map) ? map : {};
      setLabels(m);
      setGroups(Array.isArray(list) ? list : []);
      if (dtu) setTags(tagsOf(m, dtu.xid));
      setLoading(false);
    });
    return () => {
      live = false;
    };
  }, [dtu]);

  const sugg = useMemo(() => suggestionsOf(labels), [labels]);
  const nameOptions = matching(sugg.names, tagName).map((v) => ({ value: v }));
  const valueOptions = matching(sugg.values.get(tagName) ?? [], tagValue).map((v) => ({ value: v }));

  // A shared DTU's group may be another user's: it is named from the list
  // of every group the user sees.
  const groupOptions = shared
    ? [...groupNames].map(([id, name]) => ({ value: id, label: name }))
    : groups.map((g) => ({ value: Number(g.id), label: g.name }));

  const onAddTag = () => {
    const r = addTag(tags, String(form.getFieldValue('label') ?? ''), String(form.getFieldValue('value') ?? ''));
    if (r.warn === 'required') toast.warning(t('0GwhST', '标签和值不能为空'));
    else if (r.warn === 'repeated') toast.warning(t('5mEqSA', '不能重复'));
    else setTags(r.list);
  };

  const save = async () => {
    // Until the label map is in, the tag list is not the DTU's: saving then
    // would erase its tags on the server.
    if (loading || saving) return;
    try {
      await form.validateFields();
    } catch {
      return;
    }
    setSaving(true);
    const body = dtuBody(form.getFieldsValue(true) as DtuForm, tags);
    const r = editing ? await updDtu(dtu.dn, body) : await addDtu(body);
    setSaving(false);
    if (r?.ok === true) {
      toast.success(noticeOf(r.result) ?? t('oJGGDG', '设备信息更新成功'));
      onClose();
    } else {
      if (r?.result !== undefined && r.result !== null && r.result !== '') toast.error(noticeOf(r.result) ?? String(r.result));
      // The list shows what the server now holds; the dialog keeps what was typed.
      onRefresh();
    }
  };

  const verb = editing ? t('qpSNX8', '修改') : t('ddF84o', '添加');
  const lang = currentTable().code;
  const initial: DtuForm = {
    name: dtu?.name ?? '',
    dn: dtu?.dn ?? '',
    model: dtu?.model ?? '',
    remarks: dtu?.remarks ?? '',
    gid: dtu?.gid ? Number(dtu.gid) : undefined,
    label: '',
    value: '',
  };

  return (
    <Dialog
      width={642}
      className="cx-dtu-editor"
      title={editing ? t('KjcUT6', '修改设备') : t('/UvWkq', '添加设备')}
      okText={` ${joinWords([t('r0/TUu', '确定').trim(), verb], lang)}`}
      cancelText={joinWords([t('2QzYmY', '取消').trim(), verb], lang)}
      confirmLoading={saving}
      okButtonProps={{ disabled: loading }}
      onOk={() => void save()}
      onCancel={onClose}
    >
      <Spin spinning={loading}>
        <Form form={form} layout="vertical" initialValues={initial} className="cx-dialog-form">
          <Form.Item name="name" label={t('fvqJwN', '设备名称')} rules={[{ required: true }]}>
            <Input placeholder={t('pVArz6', '请输入')} disabled={shared} />
          </Form.Item>
          <Form.Item name="dn" label={t('VE7SXo', '序列号')} rules={[{ required: true }]}>
            <Input placeholder={t('pVArz6', '请输入')} disabled={editing} />
          </Form.Item>
          <Form.Item name="model" label={t('cjlrlK', '型号')}>
            <Input placeholder={t('pVArz6', '请输入')} disabled={shared} />
          </Form.Item>
          <Form.Item name="gid" label={t('PvE5yW', '分组')}>
            <Select allowClear placeholder={t('RZglEG', '请选择')} options={groupOptions} disabled={shared} aria-disabled={shared} />
          </Form.Item>
          <Form.Item name="remarks" label={t('aJwjux', '备注')}>
            <Input.TextArea rows={2} placeholder={t('pVArz6', '请输入')} />
          </Form.Item>
          <Divider orientation="left" plain>
            {t('5r89G0', '标签')}
          </Divider>
          <div className="cx-dtu-tags-row">
            <Form.Item name="label" label={t('soKAHR', '标签名')}>
              <AutoComplete options={nameOptions} placeholder={t('pVArz6', '请输入')} className="cx-tag-name" />
            </Form.Item>
            <Form.Item name="value" label={t('18edUU', '标签值')}>
              <AutoComplete options={valueOptions} placeholder={t('pVArz6', '请输入')} className="cx-tag-value" />
            </Form.Item>
            <Form.Item label=" ">
              <Button className="cx-tag-add" onClick={onAddTag}>
                {t('ddF84o', '添加')}
              </Button>
            </Form.Item>
          </div>
          <div className="cx-dtu-chips">
            {tags.map((p) => (
              <Tag
                key={`${p.name}:${p.value}`}
                closable
                color="blue"
                className="cx-tag-chip"
                onClose={(e) => {
                  e.preventDefault();
                  setTags((list) => list.filter((x) => x !== p));
                }}
              >
                {p.name}:{p.value}
              </Tag>
            ))}
          </div>
        </Form>
      </Spin>
    </Dialog>
  );
}
